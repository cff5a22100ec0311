// The memo header block of a mail's HTML rendering (TavixRTItem::WrapMailFields): the
// sender's logo, the subject in bold, a summary line with sender, recipients and date, a
// detail table with From, To, Cc and Bcc, and a rule. The values come from the items of
// the item's evaluation note; the logo and spacer images are written as files beside the
// output.
//
// Every value from the mail is escaped before it reaches the HTML, and the logo's name
// is reduced to a plain file name: it names a file inside the image directory, never a
// path elsewhere, and it reaches the HTML percent-encoded.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "render/html/text_translation.h"
#include "render/mime/address_text.h"
#include "render/mime/directory_lookup.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/images.h"
#include "zvp/charset.h"
#include "zvp/item.h"

namespace {

// Caps an item's text and the input to both translation steps, which also keeps those lengths
// within a WORD. Raising it enlarges the escape buffer tenfold: 4096 bytes of text already ask
// Escaped for 40961.
constexpr WORD kValueMax = 4096;
// One less than kValueMax, so a full recipient list still fits the cap that EscapedUtf8 puts on
// its input.
constexpr WORD kRecipientsMax = 4095;
// Counted before the directory part is removed and before ".gif" is added, so a finished name can
// reach 67 characters.
constexpr size_t kLogoNameMax = 63;
// Buffer size including the terminator, which is why the callers cut plain text to kNameMax - 1,
// or 255 bytes.
constexpr WORD kNameMax = 256;
// Serves both as the image resource to fetch and, once LogoFileName has added ".gif", as the name
// of the file written.
constexpr char kDefaultLogo[] = "StdNotesLtr25";
// The img tag in WrapMailFields spells this name out again as a literal, so the two must change
// together.
constexpr char kSpacerFile[] = "spacer.gif";
constexpr char kSpacerResource[] = "Calendar - Spacer One";
constexpr char kNotRetrieved[] = "Not retrieved";
// Looked for without regard to case, anywhere in a copy list; see CopyRecipients.
constexpr char kUndisclosed[] = "undisclosed-recipients";
constexpr char kUsers[] = "$Users";
constexpr char kAddressItem[] = "InternetAddress";

// The header being written into the caller's buffer; text that does not fit is cut.
class HeaderText {
public:
    // The buffer holds an empty string from the start, so it is terminated even if no Format call
    // adds anything. A size of 0 is never written to.
    HeaderText(char *out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    // Appends at the current end. With size 10 and 6 characters held, an 8-character text gets 4
    // bytes: 3 characters and the terminator. vsnprintf still returns 8, so the length is clamped
    // from 14 to 9, and each later call returns at once. A cut therefore ends the page there, and
    // no later fragment can land after a gap.
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (length_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(out_ + length_, size_ - length_, format, args);
        va_end(args);
        // vsnprintf returns the length the text would have had, not what was stored, hence the
        // clamp. A negative return is an error and leaves the length as it was.
        if (n > 0) length_ = std::min(length_ + static_cast<size_t>(n), size_ - 1);
    }
    // Counts the characters stored, without the terminator.
    size_t length() const { return length_; }

private:
    char *out_;
    size_t size_;
    size_t length_ = 0;
};

// The text of an item of the note; empty when it has none.
std::string ItemText(NOTEHANDLE note, const char *name) {
    std::string text(kValueMax, '\0');
    // The comma joins the values of a multi-value item into one text.
    const WORD n = NSFItemConvertToText(note, name, text.data(), kValueMax, ',');
    // Drops the unused rest of the buffer, ending at the first NUL within the reported length, so
    // that empty() and size() describe the real text.
    text.resize(strnlen(text.data(), n));
    return text;
}

bool HasItem(NOTEHANDLE note, const char *name) {
    return NSFItemIsPresent(note, name, static_cast<WORD>(std::strlen(name)));
}

bool ContainsNoCase(const std::string &text, const char *word) {
    const size_t n = std::strlen(word);
    // Writing the bound as i + n avoids the unsigned wrap that size() - n would give when the text
    // is shorter than the word; such a text never enters the loop.
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, word, n) == 0) return true;
    return false;
}

// An item text as markup: translated out of the platform's character set and escaped, so
// that markup characters show as themselves and the page stays in one character set.
std::string Escaped(TavixRTItem *item, const std::string &text) {
    if (text.empty()) return text;
    const WORD length = static_cast<WORD>(std::min<size_t>(text.size(), kValueMax));
    // Allows ten output bytes for each input byte, the length of the longest decimal character
    // reference (&#1114111;), plus one for the terminator.
    std::string escaped(size_t{length} * 10 + 1, '\0');
    CopyTranslatedTextToBufferXML(item->session, text.data(), length, escaped.data(), escaped.size(), 1, 0);
    // The buffer was sized for the worst case; the string is cut back to what was written, since
    // callers test it with empty() and pass it on as text.
    escaped.resize(std::strlen(escaped.c_str()));
    return escaped;
}

// A UTF-8 text (the directory look-ups write their values in UTF-8) as markup.
std::string EscapedUtf8(TavixRTItem *item, const std::string &utf8) {
    if (utf8.empty()) return utf8;
    // Reserves three bytes for each input byte, up to the cap: 100 bytes of input get 301, while
    // 2000 would need 6001 and get 4096.
    std::string text(std::min<size_t>(utf8.size() * 3 + 1, kValueMax), '\0');
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(),
                               static_cast<WORD>(std::min<size_t>(utf8.size(), kValueMax)), text.data(),
                               static_cast<WORD>(text.size()));
    // The returned count is held to the buffer size, so the resize can only shorten the string.
    // Escaping comes after translation because Escaped expects the platform's character set.
    text.resize(std::min<size_t>(n, text.size()));
    return Escaped(item, text);
}

// The logo's file name: the last part of the Logo text (cut to 63 characters), ".gif"
// added when it has no extension; the default logo when nothing usable is left.
std::string LogoFileName(const std::string &logo) {
    std::string name = logo.substr(0, kLogoNameMax);
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    for (char &ch : name)
        if (static_cast<unsigned char>(ch) < 0x20) ch = '_';
    // Has to come before the extension test: "." and ".." contain a dot, so that test would let
    // them through as names.
    if (name.empty() || name == "." || name == "..") name = kDefaultLogo;
    if (name.find('.') == std::string::npos) name += ".gif";
    return name;
}

// A file name as a relative URL: bytes other than letters, digits and "._-" as %XX.
std::string UrlEncoded(const std::string &name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for negative values, and ch >>
    // 4 must give an index from 0 to 15.
    for (unsigned char ch : name) {
        if (std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
    }
    return out;
}

// The directory of the images: the base path up to its last '/', a base path without
// one with '/' added; the working directory for an empty base path.
std::string ImageDirectory(const char *basePath) {
    std::string base = basePath ? basePath : "";
    if (base.empty()) return base;
    const size_t slash = base.find_last_of('/');
    return slash == std::string::npos ? base + "/" : base.substr(0, slash + 1);
}

// Writes the image file unless it exists; true when the file is there afterwards, so that
// the page names only pictures that lie beside it.
bool WriteImageFile(TavixRTItem *item, const std::string &path, const char *resource) {
    // An existing file is kept without comparing its content, so messages exported to one
    // directory share a picture of the same name.
    if (access(path.c_str(), F_OK) == 0) return true;
    GenerateGraphicFileFromImageResource(item->session, item->server_name, item->database_path, resource,
                                         path.c_str());
    // Success is judged by the file's presence alone; the generator's own result is not consulted.
    return access(path.c_str(), F_OK) == 0;
}

// The recipients of the first of two items that gives any. Summary form: display names
// from the item as written; detail form: Internet addresses through the directory.
std::string Recipients(TavixRTItem *item, const char *notesItem, const char *internetItem, bool summary) {
    // One byte more than the look-up is told about, so a terminating NUL remains even behind a
    // full list.
    std::string text(kRecipientsMax + 1, '\0');
    for (const char *name : {notesItem, internetItem}) {
        if (!HasItem(item->evaluation_note, name)) continue;
        int listed = 0;
        const WORD n = LookupItemForMultipleUsersInField(item->session, item->server_name, kUsers, item->evaluation_note,
                                                         name, kAddressItem, text.data(), kRecipientsMax,
                                                         summary ? 0 : 2, 0, 0, summary ? 1 : 0, 0, nullptr, nullptr,
                                                         &listed);
        if (n) {
            text.resize(strnlen(text.data(), n));
            return text;
        }
    }
    return {};
}

// The placeholder anywhere in the list drops the whole list, and an empty result makes
// WrapMailFields leave the row out. The To list goes through Recipients directly and keeps such a
// text.
std::string CopyRecipients(TavixRTItem *item, const char *notesItem, const char *internetItem, bool summary) {
    std::string text = Recipients(item, notesItem, internetItem, summary);
    return ContainsNoCase(text, kUndisclosed) ? std::string() : text;
}

// A hierarchical name, recognised by a leading "CN=" in any case, is reduced through CommonName;
// other senders go through StripToAddress. The result is still unescaped.
std::string SummarySender(NOTEHANDLE note) {
    std::string from = ItemText(note, "From");
    if (from.empty()) return kNotRetrieved;
    char name[kNameMax] = "";
    if (strncasecmp(from.c_str(), "cn=", 3) == 0) {
        CommonName(from.data(), name, kNameMax);
        return name;
    }
    from.resize(std::min<size_t>(from.size(), kNameMax - 1));
    StripToAddress(from.data(), 1);
    // StripToAddress works on the string's own buffer, so the string's size may no longer match
    // its text. Returning c_str() builds a new string that ends at the first NUL.
    return from.c_str();
}

// Prefers the abbreviated form of the name; when AbbreviateName gives none, the sender is shown as
// written, cut to 255 bytes.
std::string DetailSender(NOTEHANDLE note) {
    std::string from = ItemText(note, "From");
    if (from.empty()) return kNotRetrieved;
    char name[kNameMax] = "";
    if (AbbreviateName(from.data(), name, kNameMax)) return name;
    return from.substr(0, kNameMax - 1);
}

// The first item present wins, even if its text turns out empty. A note with none of the three
// gets today's local date, such as "02/03/2024 (mm/dd/yyyy)" for 3 February.
std::string MailDate(NOTEHANDLE note) {
    for (const char *name : {"DeliveredDate", "PostedDate", "OriginalModTime"})
        if (HasItem(note, name)) return ItemText(note, name);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return text;
}

std::string Subject(TavixRTItem *item) {
    if (!HasItem(item->evaluation_note, "Subject")) return {};
    return Escaped(item, ItemText(item->evaluation_note, "Subject"));
}

// The value cell that ends a row of the detail table.
void ValueCell(HeaderText &out, const std::string &value) {
    out.Format("<span style='font-size: 9pt; font-family: sans-serif; '>%s</span></div></td><td width='54' "
               "style='border:none;'><br></td></tr>",
               value.c_str());
}

// One grey-labelled row of the detail table.
void DetailRow(HeaderText &out, const char *label, const std::string &value) {
    out.Format("<tr style='vertical-align:top;'><td width='90' style='border:none;'>");
    out.Format("<div style='margin-left: 0.06in;' align='left'><span style='font-size: 9pt; color: rgb(146,146,146); "
               "font-family: sans-serif; '>%s:</span></div></td><td width='83%%' valign='middle' "
               "style='border:none;'><div style='margin-right:3%%;' align='left'>",
               label);
    out.Format("<span style='font-size: 9pt; font-family: sans-serif; color: rgb(146,146,146); '>%s</span></div></td>"
               "<td width='54' style='border:none;'><br></td></tr>",
               value.c_str());
}

}  // namespace

// Gathers and escapes every value first, then writes the markup front to back through one
// HeaderText. Returns the number of bytes produced, or 0 without an output buffer or a session.
// The output buffer is needed even when a stream is given, because the page is built there first.
WORD TavixRTItem::WrapMailFields(const char *basePath, char *output, size_t size, FILE *stream, int withHead) {
    if (!output || size == 0 || !session) return 0;
    // Recipients and Subject read the member rather than a parameter, so it must be set before
    // they run. It stays set after the call.
    if (!evaluation_note) evaluation_note = Handle;
    const NOTEHANDLE note = evaluation_note;

    const std::string logoText = ItemText(note, "Logo");
    const std::string logo = LogoFileName(logoText.empty() ? kDefaultLogo : logoText);
    const std::string directory = ImageDirectory(basePath);
    // The file takes the reduced name, but the resource is looked up by the full Logo text:
    // "art/logo" is fetched under that name and written as "logo.gif".
    const bool logoWritten = WriteImageFile(this, directory + logo, logoText.empty() ? kDefaultLogo : logoText.c_str());
    const bool spacerWritten = WriteImageFile(this, directory + kSpacerFile, kSpacerResource);
    const std::string logoUrl = UrlEncoded(logo);

    // Each text passes through exactly one escape step here; the Format calls below insert them
    // unchanged. A new value must be escaped in the same way, and only once, or its references
    // would show as text.
    const std::string subject = Subject(this);
    const std::string sender = Escaped(this, SummarySender(note));
    // EscapedUtf8 is used for the values that come from the directory look-up, Escaped for those
    // read straight from items. The same lists are looked up again below in detail form.
    const std::string recipients = EscapedUtf8(this, Recipients(this, "SendTo", "INetSendTo", true));
    const std::string date = Escaped(this, MailDate(note));
    const std::string copies = EscapedUtf8(this, CopyRecipients(this, "CopyTo", "INetCopyTo", true));
    const std::string from = Escaped(this, DetailSender(note));
    const std::string to = EscapedUtf8(this, Recipients(this, "SendTo", "INetSendTo", false));
    const std::string cc = EscapedUtf8(this, CopyRecipients(this, "CopyTo", "INetCopyTo", false));
    const std::string bcc = EscapedUtf8(this, CopyRecipients(this, "BlindCopyTo", "INetBlindCopyTo", false));

    // Values go in only as %s arguments, never as part of a format, so a '%' in a subject is
    // harmless to the formatting. For the same reason a literal percent sign in the markup is
    // written as %%.
    HeaderText out(output, size);
    // The escaped texts hold only ASCII and references, so the page is UTF-8 whatever they say.
    if (withHead) out.Format("<head><meta charset=\"utf-8\"><title>%s</title></head><body>", subject.c_str());
    out.Format("<div align='left' style='background-color:#ffffff;'><span style=\"font-size: 3pt; color: "
               "rgb(128,128,128); font-family: sans-serif; \">&nbsp;<br></span></div><div align='left' "
               "style='background-color:#ffffff;'>");
    out.Format("<table cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%%;border-spacing:0;"
               "padding:0;border:none;'>");
    out.Format("<colgroup><col style='width:9%%;' /><col style='width:90%%;' /></colgroup><tr "
               "style='vertical-align:middle;'>");
    // The logo is the background of the cell. Without the file the cell is still written, because
    // the table needs its first column.
    if (logoWritten)
        out.Format("<td width='80' background=\"%s\" style=\"background-image: url(%s);background-repeat:no-repeat;"
                   "background-position:left top;border:none;\"><div align='left' style='background-color:#ffffff;'>",
                   logoUrl.c_str(), logoUrl.c_str());
    else
        out.Format("<td width='80' style=\"border:none;\"><div align='left' style='background-color:#ffffff;'>");
    // The picture is stretched to the logo column's width of 80 and given no visible height, so it
    // holds the column open.
    if (spacerWritten)
        out.Format("<img src='spacer.gif' alt='' height='1' width='80' style='height:0.0in;width:0.8in;border:none;'>");
    out.Format("<br></div></td><td width='91%%' style='border:none;'><div style='margin-left: 0.13in; "
               "margin-right:10%%;background-color:#ffffff;' align='left'>");
    out.Format("<span style='font-size: 10pt; font-family: sans-serif; '>&nbsp;<br></span></div><div "
               "style='background-color:#ffffff;margin-left: 0.13in;' align='left'><table cellspacing='0' "
               "cellpadding='0' style='background-color:#ffffff;width:100%%;border-spacing:0;padding:0;"
               "border:none;'><colgroup>");
    out.Format("<col style='width:100%%;' /></colgroup><tr style='vertical-align:top;'><td width='100%%' "
               "style='border:none;'><div style='background-color:#ffffff;margin-right:3%%;' align='left'><span "
               "style='font-size: 11pt; font-family: sans-serif; '>");
    out.Format("<strong>%s</strong></span></div></td></tr></table></div><div style='background-color:#ffffff;"
               "margin-left: 0.13in;' align='left'>",
               subject.c_str());
    // The summary table has four columns: sender, "to:", recipients and date. Its layout is fixed,
    // so each row has to supply all four cells.
    out.Format("<table id='tmpdisplaysendto' cellspacing='0' cellpadding='0' style='background-color:#ffffff;"
               "width:100%%;border-spacing:0;padding:0;border:none;table-layout:fixed;'><colgroup><col "
               "style='width:14%%;' /><col style='width:2%%;' /><col style='width:63%%;' />");
    out.Format("<col style='width:18%%;' /></colgroup><tr style='vertical-align:middle;'><td width='113' "
               "style='border:none;'><div align='left'><span style='font-size: 10pt; color: rgb(226,98,0); "
               "font-family: sans-serif; '><strong>%s</strong></span>",
               sender.c_str());
    out.Format("<span style='font-size: 10pt; color: rgb(226,98,0); font-family: sans-serif; '><strong>&nbsp;&nbsp;"
               "</strong></span></div></td><td id='dst1' width='20' style='border:none;'><div "
               "style='background-color:#ffffff;margin-left: 0.05in;' align='left'>");
    out.Format("<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>to:</span></div>"
               "</td><td width='64%%' style='border:none;'><div style='background-color:#ffffff;margin-left: "
               "0.05in;' align='left'>");
    out.Format("<span style='font-size: 10pt; font-family: sans-serif; '>%s</span></div></td><td width='140' "
               "style='border:none;'><div align='right' style='background-color:#ffffff;'><span style='font-size: "
               "9pt; font-family: sans-serif; '>%s</span></div></td></tr>",
               recipients.c_str(), date.c_str());
    // The copies share the first cell with their label; the other three cells hold only blanks, to
    // match the four columns. Without copies the row is left out altogether.
    if (!copies.empty()) {
        out.Format("<tr style='vertical-align:middle;'><td width='113' style='border:none;'><div align='left' "
                   "style='background-color:#ffffff;'>");
        out.Format("<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>cc:&nbsp;"
                   "&nbsp;</span><span style='font-size: 10pt; font-family: sans-serif; '>%s</span></div></td>",
                   copies.c_str());
        out.Format("<td width='20' style='border:none;'>&nbsp;&nbsp;</td><td width='64%%' style='border:none;'>");
        out.Format("<div style='background-color:#ffffff;margin-left: 0.05in;' align='left'><span style='font-size: "
                   "10pt; font-family: sans-serif; '>&nbsp;</span></div></td><td width='140' style='border:none;'>"
                   "<div align='right' style='background-color:#ffffff;'>");
        out.Format("<span style='font-size: 9pt; font-family: sans-serif; '>&nbsp;</span></div></td></tr>");
    }
    out.Format("</table></div><table id='detailsTbl' cellspacing='0' cellpadding='0' style='background-color:#ffffff;"
               "width:100%%;border-spacing:0;padding:0;border:none;table-layout:fixed;'><colgroup><col "
               "style='width:81%%;' /><col style='width:18%%;' /></colgroup>");
    out.Format("<tr style='vertical-align:middle;'><td width='81%%' style='border:none;'><br></td><td id='dt1' "
               "width='19%%' valign='middle' style='border:none;'><br></td></tr></table></td></tr></table></div>");
    // The detail table has three columns: label, value and a narrow empty one. ValueCell and
    // DetailRow both supply that last cell.
    out.Format("<table id='memoReadTable' cellspacing='0' cellpadding='0' style='background-color:#ffffff;"
               "width:100%%;border-spacing:0;padding:0;border:none;'><colgroup><col style='width:10%%;' /><col "
               "style='width:83%%;' /><col style='width:6%%;' /></colgroup>");
    out.Format("<tr style='vertical-align:top;'><td width='90' style='border:none;'><div style='background-color:"
               "#ffffff;margin-left: 0.05in;' align='left'>");
    out.Format("<span style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>From:</span></div>"
               "</td><td width='83%%' valign='middle' style='border:none;'><div style='background-color:#ffffff;"
               "margin-right:3%%;' align='left'>");
    // Finishes the row begun by the two calls above; nothing may be written between them.
    ValueCell(out, from);
    out.Format("<tr style='vertical-align:top;'><td width='90' style='border:none;'>");
    out.Format("<div style='background-color:#ffffff;margin-left: 0.06in;' align='left'><span style='font-size: 9pt; "
               "color: rgb(146,146,146); font-family: sans-serif; '>To:</span></div></td><td width='83%%' "
               "valign='middle' style='border:none;'><div style='background-color:#ffffff;margin-right:3%%;' "
               "align='left'>");
    ValueCell(out, to);
    // Cc and Bcc rows appear only when they have a value, while From and To are always written, To
    // possibly blank.
    if (!cc.empty()) DetailRow(out, "Cc", cc);
    if (!bcc.empty()) DetailRow(out, "Bcc", bcc);
    out.Format("</table><div align='left' style='background-color:#ffffff;'><span style='font-size: 2pt; color: "
               "rgb(255,0,0); font-family: sans-serif; '>&nbsp;<br></span></div><div align='left' "
               "style='background-color:#ffffff;'>");
    out.Format("<hr align='left' noshade='noshade' style='background-color:rgb(128,145,165);width: 100%%;height: "
               "1px;'><span style='font-size: 1pt; color: rgb(192,192,192); font-family: sans-serif; '></span></div>");
    out.Format("<div style='line-height:1px;' align='left'>");
    out.Format("<span style='font-size: 1pt; font-family: sans-serif; '>&nbsp;<br></span></div>");
    out.Format("<div style='line-height:normal;' align='left'><span style='font-size: 10pt; font-family: sans-serif; "
               "'>&nbsp;<br></span></div>");

    const size_t length = out.length();
    // With a stream the buffer was only working space: its text is cleared after writing, so the
    // caller finds an empty string there, although the returned length still counts the bytes
    // produced.
    if (stream) {
        std::fwrite(output, 1, length, stream);
        std::memset(output, 0, length);
    }
    // A WORD holds 16 bits, so a longer header is reported as 65535 instead of wrapping: 70000
    // would otherwise come back as 4464.
    return static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length);
}
