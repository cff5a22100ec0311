/* What the EPUB books share: the book of one rich-text item (rtitem_epub.cpp) and the book
 * of a document collection. Fixed files (container file, stylesheet), the escaping of the
 * texts that options and items put into the package files, the book's identifier, the
 * built-in icons, the images of a rendered item and the attachment icons its page shows,
 * with the manifest lines of both.
 *
 * Entry names are built from a folder: "" for the item's book (files at the archive's
 * root), "EPUB/" for a collection's. Pages lie in the folder's "xhtml/", so they refer to
 * images and icons as "../images/...", "../icons/..." and to attachment icons beside
 * them. */
#ifndef ZV_TOOLKIT_API_EPUB_PACKAGE_H
#define ZV_TOOLKIT_API_EPUB_PACKAGE_H

#include <stddef.h>

#include <map>
#include <string>

#include "toolkit/chunk/image_list.h"
#include "toolkit/output_files/output_names.h"
#include "zvp/types.h"

class TavixRTItem;
class ZADLsiSession;
class zipstorage;

/* The first entry of every book, stored: the 20 bytes of the media type. */
constexpr char EPUB_MIMETYPE[] = "application/epub+zip";
constexpr char EPUB_MIMETYPE_ENTRY[] = "mimetype";
constexpr char EPUB_CONTAINER_ENTRY[] = "META-INF/container.xml";

/* "META-INF/container.xml" naming the package document at rootfile ("content.opf" for
 * the item's book); lines end in CR LF. */
std::string EPubContainerFile(const char *rootfile);
/* The book's stylesheet: the link colours; lines end in CR LF. */
const char *EPubStylesheet();

/* A text of an option or an item (platform character set) as markup text, escaped once:
 * "&amp;", "&lt;", "&gt;", "&quot;", characters outside ASCII as numeric references, line
 * ends dropped. At most limit bytes of markup, cut between two references. */
std::string EPubMarkupText(ZADLsiSession *session, const char *text, size_t length, size_t limit = 4095);

/* The value of an option as markup text (EPubMarkupText); false when the option is absent
 * or empty. */
bool EPubOptionText(ZADLsiSession *session, const char *options, const char *key, std::string *out);
/* The current user's name (SECKFMGetUserName), canonicalised and then abbreviated, as
 * markup text; false when one of the steps fails. */
bool EPubUserName(ZADLsiSession *session, std::string *out);

/* The note's "Title", else its "Subject", at most 59 characters (cut between two
 * characters), as markup text; "" when the note has neither. */
std::string EPubNoteTitle(ZADLsiSession *session, NOTEHANDLE note);

/* The 32 upper-case hexadecimal digits of the note's UNID in an originator id. */
std::string EPubUnidText(const ORIGINATORID &oid);
/* The UNID text cut into the groups 8-4-4-4-12: the book's identifier. */
std::string EPubIdentifier(const std::string &unid);

/* The media type of an image file name: "image/gif" for ".gif", "image/jpeg" for an
 * extension beginning ".jp", else "image/" and the extension; "image/gif" without one. */
std::string EPubImageMediaType(const char *name);

/* The built-in icons a book may hold, in the order of the renderer's link icon flags
 * first (document, view, database, anchor link), and the two parts of the title bar of
 * themed contents pages. */
enum EPubIcon {
    EPUB_ICON_DOCLINK,
    EPUB_ICON_VIEWLINK,
    EPUB_ICON_DBLINK,
    EPUB_ICON_ANCHORLINK,
    EPUB_ICON_TOC,
    EPUB_ICON_BROKENLINK,
    EPUB_ICON_COLLAPSE,
    EPUB_ICON_TITLEBAR_LEFT,
    EPUB_ICON_TITLEBAR_GRADIENT,
    EPUB_ICON_COUNT
};
struct epub_icon {
    const char *file;    /* "doclink.gif": the entry is folder + "icons/" + file */
    const char *id;      /* the manifest id */
    const char *base64;  /* the image file */
    const char *media;   /* its media type */
};
const epub_icon &EPubIconInfo(EPubIcon icon);
/* Writes the icon as the deflated entry folder + "icons/" + its file. The zip status. */
int EPubAddIcon(ZADLsiSession *session, zipstorage *archive, const char *folder, EPubIcon icon);
/* The icon's manifest line: `<item href="icons/%s" id="%s" media-type="%s"/>`. */
std::string EPubIconManifestLine(EPubIcon icon);

/* The image pass of a rendered item: every graphic of the item whose format is JPEG, GIF
 * or PNG is written with AddImageToZip as the entry folder + "images/" + the stem of the
 * item's evaluation note (its note when it has none: EPubNoteStem) + "-" + the item name and the
 * graphic's offset (every '.' as '_') + ".jpg", ".gif" or ".png", the name the renderer
 * gives its page's image. One node per image written is appended to the list (resource
 * 0, the entry name, tag slot). list is the place of the list from which its end is
 * sought: its head, or the next field of one of its nodes (a caller that appends often
 * keeps one near the end). When the item has a graphic, *origin (when given) receives the
 * note's originator id. Returns the number of images written. */
int EPubAddItemImages(TavixRTItem *item, zipstorage *archive, const char *folder, WORD slot,
                      _Image_Offset_Info **list, ORIGINATORID *origin);

/* The name under which a page of an EPUB book shows the icon of an attached file: the
 * stored name, with the display name's extension when the stored name lacks it, that
 * extension replaced by (or, for ".gif", followed by) ".gif". */
std::string EPubAttachmentIconName(const char *stored, const char *display);
/* The entry of the icon of an attached file that a page shows, in the page's folder of
 * files (folder: the page's folder, the note's stem and "/"): the icon name made an entry
 * name (EPubAttachmentFileName), as the archive's namer gives it, so that no two files of
 * the book share an entry (compared without regard to case, as readers compare): hotspots
 * that show one name with one picture share it; an icon whose name another file took
 * (an attached file, or the icon of a file named alike but for case) is numbered
 * ("notes-2.gif"), a departure from the icon's own name. "" when the icon has no plain
 * name or no name is free. */
std::string EPubAttachmentIconEntry(zipstorage *archive, const std::string &folder, const char *stored,
                                    const char *display);
/* The stem of a note's names in the book: its UNID text, or the book's numbered stem for a
 * second document of that UNID (another database's), by the note's database. */
const std::string &EPubNoteStem(zipstorage *archive, NOTEHANDLE note, const std::string &unid);
/* The icons of the item's attached files (one per file hotspot that names one), written
 * beside the page under their entries (EPubAttachmentIconEntry, in pageFolder + the stem of
 * the note's unid + "/"): the file icon of the extension. One node per icon is appended to
 * the list like an image (list as for EPubAddItemImages), each entry once; a name longer
 * than the list holds is not written. Returns the number written. */
int EPubAddAttachmentIcons(TavixRTItem *item, zipstorage *archive, const char *pageFolder, const std::string &unid,
                           WORD slot, _Image_Offset_Info **list);

/* A name from a document (platform character set) in the set the page is written in,
 * UTF-8: the form of entry names and manifest items, which the page's references must
 * match. */
std::string EPubFileName(const char *name);

/* The name under which a book holds an attached file or the icon of one, from the name the
 * document gives it (platform character set): in UTF-8, the last name of a path, each
 * character a plain name may not hold, '#' (and the second dot of "..") as "_", without the
 * blanks before and the blanks and dots after it, which readers do not keep, and each blank
 * within it as "_" (a book's file names hold none); "" when that leaves no name
 * (EPubPlainName). */
std::string EPubAttachmentFileName(const char *name);
/* The media type under which a book's manifest lists an attached file: the type of its
 * extension, or "application/octet-stream" for an unknown one and for the types a reader
 * would take for the book's own content (pages, style sheets, scripts, pictures, fonts,
 * sound), which an attached file is not. */
std::string EPubAttachmentMediaType(const std::string &name);

/* A path of the book (UTF-8 names separated by '/') as it stands in an href: each name
 * percent-encoded, so that a reader finds the entry whatever its name holds ("%", "?",
 * "#", blanks). */
std::string EPubHref(const std::string &path);

/* The path of an image resource relative to the book's folder, as entry, manifest item and
 * (behind "../") page reference: "imageres/db%d/%s" with the database number, or
 * "imageres/%s" for number 0, the name's blanks as "_"; a name without '.' takes ".gif". */
std::string EPubImageResourcePath(WORD database, const char *name);
/* The entry names one book gives its image resources. A resource is known by its database
 * number and its name (UTF-8, case ignored, as the database finds it); the first met takes
 * EPubImageResourcePath, and one whose path another already holds (ignoring case, for
 * readers on file systems that do) is numbered "-2", "-3" before the extension, so that
 * every distinct picture has an entry of its own which its pages, manifest and writer
 * name alike. */
class EPubResourceEntries {
public:
    /* The path of the resource, given it at the first asking. */
    const std::string &Entry(WORD database, const std::string &name);
    /* The path given to the resource, or NULL when none was asked for yet. */
    const std::string *Find(WORD database, const std::string &name) const;

private:
    std::map<std::string, std::string> entries_;  // database and folded name: path
    zvfiles::OutputNames names_;                  // the paths given
};
/* True when a name from a document (a resource or attachment name) can be part of an entry
 * name: not empty, no "..", no '/', '\' or ':' that would lead out of its folder, none of
 * the characters a container's file names must not hold ('"', '*', '<', '>', '?', control
 * characters), and not ending in '.'. */
bool EPubPlainName(const char *name);

/* The manifest line of the number-th node of an image list: an image resource
 * `<item href="%s" id="imgres%d" media-type="image/%s"/>` with its path for the database
 * number tag + databaseBase, an image or icon `<item href="%s" id="imgemb%d"
 * media-type="image/%s"/>` with its name less the folder (a name without '.' with ".gif"
 * added, as its entry has). Given the book's resource entries, a resource (its name in
 * UTF-8) is listed under the path they gave it. */
std::string EPubImageManifestLine(const _Image_Offset_Info &node, int number, const char *folder,
                                  WORD databaseBase, const EPubResourceEntries *resources = nullptr);

#endif
