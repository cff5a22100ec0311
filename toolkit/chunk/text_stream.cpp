// The text stream: one text run taken whole by the font and text actions. The run is
// collected from the current record on; an action that changes it writes it back in
// pieces (text it leaves alone in the run's own form, text it changes in the override
// font), any other run goes out as it stands. Either way the walk then skips the run's
// records, so that each run is handled once.
#include "toolkit/chunk/text_stream.h"

#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/text_search.h"
#include "toolkit/records/record_generators.h"
#include "zvp/status.h"

namespace {

enum : WORD {
    kFontText = 13,
    kChangeFont = 2363,
    kFontInUse = 2368,
    kHighlight = 2372,
    kHighlightText = 2373,
    kReplaceQuick = 2392,
    kReplaceSameLength = 2399,
};

constexpr DWORD kTextHeader = 8;
constexpr DWORD kColorMin = 8;   // a colour record: header and one colour value
constexpr DWORD kColorMax = 14;  // with the second colour value of a gradient

// The records of one run. A run is whole when it holds nothing but at most one record of
// each kind: only a whole run may be taken apart and written again, so that no record of
// an unusual run (two texts in one group, a stray record inside it) is ever lost.
struct TextRun {
    record_storage *first = nullptr;
    record_storage *last = nullptr;
    record_storage *effect = nullptr;
    record_storage *begin = nullptr;
    record_storage *color = nullptr;
    record_storage *text = nullptr;
    record_storage *end = nullptr;
    bool whole = true;
};

// From the current record on: stops at an END, at a text record when no BEGIN came
// before it, or at the end of the list.
TextRun CollectRun(record_storage *start) {
    TextRun run;
    run.first = start;
    for (record_storage *n = start; n; n = n->next) {
        run.last = n;
        const WORD s = n->signature;
        if (s == SIG_CD_END) {
            run.end = n;
            if (NodeConstruct(n) != SIG_CD_TEXT) run.whole = false;
            break;
        }
        record_storage **slot = nullptr;
        if (s == SIG_CD_TEXTEFFECT && n->length >= kTextHeader)
            slot = &run.effect;
        else if (NodeIsBegin(n, SIG_CD_TEXT))
            slot = &run.begin;
        else if (s == SIG_CD_COLOR && n->length >= kColorMin && n->length <= kColorMax)
            slot = &run.color;
        else if (s == SIG_CD_TEXT && n->length >= kTextHeader)
            slot = &run.text;
        if (!slot || *slot) run.whole = false;
        if (slot) *slot = n;
        if (s == SIG_CD_TEXT && !run.begin) break;
    }
    return run;
}

FONTID FontAt(const BYTE *record) {
    FONTID font;
    std::memcpy(&font, record + 4, sizeof font);
    return font;
}

// The run as it was and as the action changes it.
struct RunForms {
    BYTE old_effect[kTextHeader] = {};
    BYTE new_effect[kTextHeader] = {};
    BYTE old_color[kColorMax] = {};
    BYTE new_color[kColorMax] = {};
    DWORD color_length = 0;
    BYTE old_header[kTextHeader] = {};
    BYTE new_header[kTextHeader] = {};
    int extended = 0;
    int effect = 0;
    const font_spec *spec = nullptr;  // of the last override: gives a new colour record
};

RunForms FormsOf(const TextRun &run) {
    RunForms f;
    std::memcpy(f.old_header, run.text->data, kTextHeader);
    std::memcpy(f.new_header, f.old_header, kTextHeader);
    if (run.effect) {
        std::memcpy(f.old_effect, run.effect->data, kTextHeader);
        std::memcpy(f.new_effect, f.old_effect, kTextHeader);
    }
    if (run.color) {
        f.color_length = run.color->length;
        std::memcpy(f.old_color, run.color->data, f.color_length);
        std::memcpy(f.new_color, f.old_color, f.color_length);
    }
    return f;
}

// The font the run shows: its text effect's when it has one, else its text's.
FONTID EffectiveFont(const TextRun &run) { return FontAt(run.effect ? run.effect->data : run.text->data); }

// The run's colour value, or nothing.
bool RunColor(const TextRun &run, COLOR_VALUE *colour) {
    if (!run.color) return false;
    std::memcpy(colour, run.color->data + 2, sizeof *colour);
    return true;
}

// Applies a font pair to `font` and the changed colour value; the changed text record and
// text effect take the result.
void Override(const TextRun &run, RunForms *f, FONTID font, font_spec *spec, const font_spec_mask *mask) {
    COLOR_VALUE colour{};
    COLOR_VALUE *x = nullptr;
    if (run.color) {
        std::memcpy(&colour, f->new_color + 2, sizeof colour);
        x = &colour;
    }
    ApplyFontOverrideExt(&font, x, &f->extended, &f->effect, spec, mask);
    if (x) std::memcpy(f->new_color + 2, x, sizeof colour);
    if (run.effect) std::memcpy(f->new_effect + 4, &font, sizeof font);
    std::memcpy(f->new_header + 4, &font, sizeof font);
    f->spec = spec;
}

STATUS CopyNode(const record_storage *node, writer_context *writer) {
    return CopyCDUpdated(node->data, node->signature, node->length, writer);
}

// A piece of the text in the run's own form: its records as they were around it.
STATUS WriteOldForm(chunk_context *c, const TextRun &run, const RunForms &f, const char *text, DWORD length) {
    writer_context *w = &c->writer;
    STATUS status = NOERROR;
    if (run.effect) status = CopyCDUpdated(f.old_effect, SIG_CD_TEXTEFFECT, kTextHeader, w);
    if (run.begin) status = CopyNode(run.begin, w);
    status = GenerateCDText(text, length, f.old_header, w);
    if (run.color) status = CopyCDUpdated(f.old_color, SIG_CD_COLOR, f.color_length, w);
    if (run.end) status = CopyNode(run.end, w);
    return status;
}

// A piece in the changed form: a text effect when the font has an effect, a fresh
// BEGIN/colour/END group when it needs a colour record.
STATUS WriteChangedForm(chunk_context *c, const TextRun &run, const RunForms &f, const char *text, DWORD length) {
    writer_context *w = &c->writer;
    STATUS status = NOERROR;
    if (f.effect) {
        BYTE effect[kTextHeader];
        std::memcpy(effect, run.effect ? f.new_effect : f.new_header, kTextHeader);
        const WORD header[2] = {SIG_CD_TEXTEFFECT, static_cast<WORD>(kTextHeader)};
        std::memcpy(effect, header, sizeof header);
        status = CopyCDUpdated(effect, SIG_CD_TEXTEFFECT, kTextHeader, w);
    }
    if (f.extended) status = GenerateCDBegin(SIG_CD_TEXT, 0, w);
    status = GenerateCDText(text, length, f.new_header, w);
    c->chunk->item->Modified = 1;
    if (f.extended) {
        if (run.color) {
            status = CopyCDUpdated(f.new_color, SIG_CD_COLOR, f.color_length, w);
        } else {
            BYTE colour[kColorMax] = {static_cast<BYTE>(SIG_CD_COLOR)};
            const COLOR_VALUE value = f.spec ? f.spec->color_value : COLOR_VALUE{};
            colour[1] = static_cast<BYTE>((value.Flags & COLOR_VALUE_FLAGS_HASGRADIENT) ? kColorMax : kColorMin);
            std::memcpy(colour + 2, &value, sizeof value);
            status = CopyCDUpdated(colour, SIG_CD_COLOR, colour[1], w);
        }
        status = GenerateCDEnd(SIG_CD_TEXT, 0, w);
    }
    return status;
}

// 2363, 2372: the run's font changes when it passes the filter.
bool ChangeFont(chunk_context *c, const TextRun &run, RunForms *f, STATUS *status) {
    const FONTID font = EffectiveFont(run);
    COLOR_VALUE colour;
    const bool coloured = RunColor(run, &colour);
    if (!FontNotFilteredExt(&font, coloured ? &colour : nullptr, &c->font[1], &c->font_mask[1])) return false;
    Override(run, f, font, &c->font[0], &c->font_mask[0]);
    const char *text = reinterpret_cast<const char *>(run.text->data + kTextHeader);
    *status = WriteChangedForm(c, run, *f, text, run.text->length - kTextHeader);
    return true;
}

// The replacement of 2392 and 2399: its text, and the font its pieces take.
struct Replacement {
    const char *text = "";
    DWORD length = 0;
    bool same_length = false;
};

Replacement ReplacementOf(chunk_context *c, const TextRun &run, RunForms *f) {
    Replacement r;
    if (c->str1) r.text = c->str1;
    r.same_length = c->action == kReplaceSameLength;
    r.length = c->p1 && c->str1 ? c->p1 : std::strlen(r.text);
    TavixRTItem *item = c->chunk->item;
    const char *fontText = r.same_length ? c->chunk->event_strings[1] : nullptr;
    bool parsed = false;
    if (fontText && *fontText) {
        font_spec specs[2];
        font_spec_mask masks[2];
        if (ParseFontString(fontText, nullptr, item, specs, masks) == NOERROR) {
            c->font[1] = specs[0];
            c->font_mask[1] = masks[0];
            parsed = true;
        }
    }
    if (parsed || item->PermanentPen) Override(run, f, FontAt(f->new_header), &c->font[1], &c->font_mask[1]);
    return r;
}

// 2373, 2392, 2399: the run is written in pieces at every match of the search text.
// A run without a match is left as it stands.
bool SplitAtMatches(chunk_context *c, const TextRun &run, RunForms *f, STATUS *status) {
    const char *pattern = c->str2;
    const WORD patternLength = static_cast<WORD>(pattern ? (c->p2 ? c->p2 : std::strlen(pattern)) : 0);
    if (!patternLength) return false;
    TavixRTChunk *chunk = c->chunk;
    TavixRTItem *item = chunk->item;
    std::memcpy(item->priv->text_record_template, f->old_header, kTextHeader);
    Override(run, f, EffectiveFont(run), &c->font[0], &c->font_mask[0]);

    const char *text = reinterpret_cast<const char *>(run.text->data + kTextHeader);
    const WORD length = static_cast<WORD>(run.text->length - kTextHeader);
    NLS_PINFO info = c->session->priv->lmbcs_cls;
    const auto search = [&](WORD from, WORD *matched) {
        return SearchBuffer(text + from, static_cast<WORD>(length - from), pattern, patternLength,
                            static_cast<int>(c->wildcards), chunk->CaseSensitive, chunk->AccentSensitive,
                            chunk->SearchWordBoundaries, matched, info);
    };
    WORD matched = 0;
    int at = search(0, &matched);
    if (at < 0 || matched == 0) return false;

    const bool replace = c->action != kHighlightText;
    const Replacement r = replace ? ReplacementOf(c, run, f) : Replacement{};
    WORD from = 0;
    // An empty match ends the search: the text would never move on.
    while (at >= 0 && matched > 0) {
        if (at > 0) *status = WriteOldForm(c, run, *f, text + from, static_cast<DWORD>(at));
        const WORD start = static_cast<WORD>(from + at);
        if (replace) {
            item->Modified = 1;
            // The same-length form takes as many bytes as the match has, never more than
            // the replacement holds.
            const DWORD n = r.same_length ? std::min<DWORD>(matched, std::strlen(r.text)) : r.length;
            *status = WriteChangedForm(c, run, *f, r.text, n);
        } else {
            *status = WriteChangedForm(c, run, *f, text + start, matched);
        }
        from = static_cast<WORD>(start + matched);
        if (from >= length) break;
        at = search(from, &matched);
    }
    if (from < length) *status = WriteOldForm(c, run, *f, text + from, static_cast<DWORD>(length - from));
    return true;
}

// 13: the font of the run as property text, without its trailing blank.
void FontAsText(chunk_context *c, const TextRun &run) {
    CDCOLOR colour{};
    if (run.color) std::memcpy(&colour, run.color->data, std::min<size_t>(run.color->length, sizeof colour));
    char *out = c->session->scratch3;
    CalculateFontStringInternal(EffectiveFont(run), run.color ? &colour : nullptr, c->chunk->item, out,
                                ZV_SCRATCH_SIZE, static_cast<WORD>(c->p1));
    const size_t n = std::strlen(out);
    if (n && out[n - 1] == ' ') out[n - 1] = '\0';
    c->found = 1;
}

// 2368: the answer "1" when the run passes the filter.
void FontInUse(chunk_context *c, const TextRun &run) {
    const FONTID font = EffectiveFont(run);
    COLOR_VALUE colour;
    const bool coloured = RunColor(run, &colour);
    if (!FontNotFilteredExt(&font, coloured ? &colour : nullptr, &c->font[1], &c->font_mask[1])) return;
    std::strcpy(c->session->scratch1, "1");
    c->found = 1;
}

}  // namespace

int StartsTextRun(const BYTE *data, WORD signature, DWORD length) {
    if (signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT) return 1;
    return signature == SIG_CD_BEGIN && RecordConstruct(data, length) == SIG_CD_TEXT;
}

STATUS ProcessTextStream(const BYTE *, WORD, DWORD, chunk_context *context) {
    record_storage *node = context->node;
    if (!node || !context->chunk || !context->chunk->item) return NOERROR;
    const TextRun run = CollectRun(node);
    if (!run.text) return TEXT_STREAM_NO_TEXT;
    RunForms forms = FormsOf(run);
    STATUS status = NOERROR;
    bool consumed = false;
    switch (context->action) {
    case kFontText: FontAsText(context, run); break;
    case kFontInUse: FontInUse(context, run); break;
    case kChangeFont:
    case kHighlight: consumed = run.whole && ChangeFont(context, run, &forms, &status); break;
    case kHighlightText:
    case kReplaceQuick:
    case kReplaceSameLength: consumed = run.whole && SplitAtMatches(context, run, &forms, &status); break;
    default: break;
    }
    if (!consumed && context->rewrite) {
        for (record_storage *n = run.first; n; n = n->next) {
            status = CopyNode(n, &context->writer);
            if (n == run.last) break;
        }
    }
    context->skip_through = run.last->sequence;
    return status;
}
