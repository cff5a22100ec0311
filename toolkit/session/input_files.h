/* Files read by their path: the documents, pages, style sheets, pictures, archives and spill
 * files the toolkit takes in. Opened for reading only, whatever the caller asks, so that
 * this is never a way to write a file (the writers go through toolkit/output_files, and
 * scripts/check-file-calls holds every other object of the build to that). */
#ifndef ZV_SESSION_INPUT_FILES_H
#define ZV_SESSION_INPUT_FILES_H

#include <stdio.h>

/* The file at path opened for reading ("rb"), close-on-exec; nullptr with errno set. */
FILE *OpenInputFile(const char *path);
/* The file at path opened read-only with the flags given of O_NOFOLLOW, O_NONBLOCK and
 * O_DIRECTORY (any other is left out), close-on-exec: its descriptor, or -1 with errno set. */
int OpenInput(const char *path, int flags = 0);

#endif
