/* Markup helpers of the HTML renderer: the three text buffers of the render-options block
 * and the stacks of elements whose closing tags are still owed.
 *
 * Buffers, by number: 1 the attribute buffer and 2 the style buffer (4,096 bytes each, with
 * their write pointers), 3 the output buffer (buffer_size bytes; its write pointer is the
 * write cursor). Helpers ending in _stay write at the pointer and leave it; those ending in
 * _shift move it to the end of the text. A write pointer that was never set stands at the
 * start of its buffer. Every helper is bounded by its buffer: text that does not fit is cut
 * at a whole character, the buffer stays NUL-terminated and the helper returns 263 (for
 * the output buffer it also sets output_overflow, which the stream driver reports). A NULL
 * source or an unknown buffer number does nothing and returns 0.
 *
 * Stacks: selector 0 is the main stack (its pops write into the output buffer), any other
 * value the other stack (no output area: its pops only write into a destination text).
 * Queries compare closing tags exactly; the guards of PopXMLStackToBuffer ignore case. */
#ifndef ZV_RENDER_HTML_MARKUP_H
#define ZV_RENDER_HTML_MARKUP_H

#include <stddef.h>

#include "toolkit/session/render_options.h"

constexpr WORD XBUF_ATTRIBUTES = 1;
constexpr WORD XBUF_STYLE = 2;
constexpr WORD XBUF_OUTPUT = 3;

ZVP_BEGIN_DECLS

/* ---- Buffers ---- */
WORD strcpy_stay(xml_properties *ctx, WORD buffer, const char *source);
WORD strcpy_shift(xml_properties *ctx, WORD buffer, const char *source);
WORD strcat_stay(xml_properties *ctx, WORD buffer, const char *source);
WORD strcat_shift(xml_properties *ctx, WORD buffer, const char *source);
/* Standard bounded copy: a shorter source is padded with NULs up to length bytes; from a
 * longer one exactly length bytes are copied, without a NUL. */
WORD strncpy_stay(xml_properties *ctx, WORD buffer, const char *source, WORD length);
WORD strncpy_shift(xml_properties *ctx, WORD buffer, const char *source, WORD length);
WORD sprintf_stay(xml_properties *ctx, WORD buffer, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
WORD sprintf_shift(xml_properties *ctx, WORD buffer, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* Pointer back to the buffer's start; zeroes count bytes there when 1 <= count <= the
 * buffer's size, else writes one NUL. */
void reset_shift(xml_properties *ctx, WORD buffer, DWORD count);
/* The write pointer of a buffer (NULL for an unknown number or a missing output buffer). */
char *XMLBufferPointer(xml_properties *ctx, WORD buffer);

/* ---- Elements, written at the write cursor, which then stands at the end ---- */
/* "<tag attributes style="style">", self-closed ("/>") when asked outside HTML. Nothing
 * for an empty tag name. */
WORD CombineXMLTagSimple(xml_properties *ctx, const char *tag, const char *attributes, const char *style,
                         int selfClosing);
/* The same from the texts at the attribute and style write pointers; closing mode 1
 * self-closes outside HTML, 2 adds "</tag>", any other closes with ">". */
WORD CombineXMLTag(xml_properties *ctx, const char *tag, WORD closing);
WORD AddEndingXMLTag(xml_properties *ctx, const char *tag);
/* A line break; with clear and a pending clear it clears floating elements; thin makes it
 * one pixel high. */
WORD AddBRElement(xml_properties *ctx, int clear, int thin);

/* ---- Open-tag stacks ---- */
/* Pushes a closing tag (cut to 19 characters); nothing when the pool has no room. */
void PushXMLStackWithID(xml_properties *ctx, int stack, const char *closingTag, WORD id);
void PushXMLStack(xml_properties *ctx, int stack, const char *closingTag);
/* 1 when the top entry (topOnly) or any entry holds the tag. */
int TagOnXMLStack(xml_properties *ctx, int stack, const char *closingTag, LONG topOnly);
/* topOnly: the top entry's id when it holds the tag; else the id of the topmost entry
 * holding the tag with a nonzero id; 0 for none. */
WORD TagOnXMLStackWithID(xml_properties *ctx, int stack, const char *closingTag, LONG topOnly);
/* 1 when, from the top down, the tag comes before any of the stop tags (each may be NULL). */
int TagOnXMLStackBefore(xml_properties *ctx, int stack, const char *closingTag, const char *stop1,
                        const char *stop2, const char *stop3);
int TagOnXMLStackBeforeTag(xml_properties *ctx, int stack, const char *closingTag, const char *stop,
                           const char *stop2);
/* Pops entries down to and including closingTag (exactly one entry for NULL; "*" matches
 * none, so everything goes). write: emit each closing tag into destination (which holds
 * destinationSize bytes and is appended to) or, without one, at the write cursor of the
 * main stack. onlyIfPresent: nothing unless the tag is stacked. stopAtTag: leave the tag
 * itself open. tableGuard and listGuard refuse to close across a table or cell boundary.
 * Returns 1 when something was popped. */
int PopXMLStackToBuffer(xml_properties *ctx, int stack, const char *closingTag, LONG write, LONG onlyIfPresent,
                        char *destination, size_t destinationSize, LONG stopAtTag, LONG tableGuard,
                        LONG listGuard);
int PopXMLStack(xml_properties *ctx, int stack, const char *closingTag, LONG write, LONG onlyIfPresent,
                LONG stopAtTag, LONG tableGuard, LONG listGuard);
/* Pops every entry above `entry` (all of them when it is NULL or not stacked), appending
 * their closing tags to destination (destinationSize bytes). */
void PopXMLStackToPointToBuffer(xml_properties *ctx, int stack, xml_stack_entry *entry, char *destination,
                                size_t destinationSize);

ZVP_END_DECLS

#ifdef __cplusplus
#include <initializer_list>
#include <string_view>
/* strcpy_shift of the pieces' text joined (they hold no NUL), written in place without
 * first joining them: the same text, cut and status as strcpy_shift of the joined text. */
WORD strcpy_shift_pieces(xml_properties *ctx, WORD buffer, std::initializer_list<std::string_view> pieces);
/* The same push, query and pop (without guards, stopAtTag or destination) for a closing tag
 * given as a view, such as a literal, whose length is then known: no entry is measured or
 * scanned. A view without data stands for a missing tag. */
void PushXMLStackView(xml_properties *ctx, int stack, std::string_view closingTag);
int TagOnXMLStackView(xml_properties *ctx, int stack, std::string_view closingTag, LONG topOnly);
int PopXMLStackView(xml_properties *ctx, int stack, std::string_view closingTag, LONG write, LONG onlyIfPresent);
/* TagOnXMLStackBefore with the tag and its stop tags as views; an omitted stop tag is a view
 * without data, which no entry holds. */
int TagOnXMLStackBeforeView(xml_properties *ctx, int stack, std::string_view closingTag, std::string_view stop1,
                            std::string_view stop2 = {}, std::string_view stop3 = {});
/* strcat_shift of a text whose length the caller knows (it holds no NUL): the same text, cut
 * and status, without measuring it again. */
WORD strcat_shift_view(xml_properties *ctx, WORD buffer, std::string_view source);
#endif

#endif
