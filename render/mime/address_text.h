// Name and address texts of mail headers: Notes names abbreviated or cut to the common
// name, Internet mailboxes reduced to the address or the display name, group names made
// fit for an address, HTML escaping of "<", ">" and '"', and the mail server's host name.
// Texts are NUL-terminated in the platform character set and changed in place unless a
// destination is given.
#pragma once

#include "zvp/types.h"

// "CN=Alice Smith/O=Acme" -> "Alice Smith/Acme" into `dest` (NULL: over `name`), at most
// size - 1 characters (size at most 256). Returns the length; 0 when nothing was done.
WORD AbbreviateName(char *name, char *dest, WORD size);

// As AbbreviateName, cut at the first "/": "CN=Alice Smith/O=Acme" -> "Alice Smith".
WORD CommonName(char *name, char *dest, WORD size);

// Reduces a text of 1 to 255 characters in place. Mode 0: `Name < a@b.c >` -> "a@b.c" (a bare
// address is left alone). Non-zero mode: the display name without its quotes and with its
// quoted pairs resolved (`"A \"B\"" <x@y>` -> `A "B"`), or the local part of a bare address.
// A "<" inside a quoted string marks nothing. Returns 1 when the text was replaced, 0 when
// it was left alone.
int StripToAddress(char *text, int mode);

// Keeps ASCII letters, digits, "_" and "-" of the first 256 characters, blanks become "_",
// everything else is dropped: "Sales Team's" -> "Sales_Teams". Returns `text` (NULL for NULL).
char *CompressGroupName(char *text);

// Replaces "<", ">" and '"' by "&lt;", "&gt;" and "&quot;" in place. The caller leaves room:
// 3 more bytes for each "<" and ">", 5 for each '"'. Returns `text`.
char *FixUpLtGt(char *text);

// The Internet host name of the mail server (the server document's "SMTPFullHostDomain"),
// the server being NOTES.INI MailServer on a client (KitType=1), else ServerName. Copies at
// most size - 1 characters into `dest` and returns 1; returns 0 and leaves `dest` alone when
// there is no such setting, document or value.
int GetServerHostName(char *dest, WORD size);
