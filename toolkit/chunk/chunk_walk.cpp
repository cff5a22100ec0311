// The record walk: what happens to one record (structure state, break hook, the current
// paragraph and font), and the start/stop state machine that finds where the parts a
// chunk definition selects begin and end and calls the action's frames there.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/walk_support.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/hotspot_geometry.h"
#include "zvp/status.h"

// Follows a rich text body record by record, keeping the nesting depths, the current paragraph and
// font, and the position in the chain of clauses that selects the parts. A record first updates
// that state and is then matched against the clauses, which may start or stop a part, and last
// goes to the record frame or is remembered for a deferred copy. The matching relies on depths
// that already include the record at hand. The signature of the record before is kept in this
// file-wide variable, so it outlives one walk and is ignored at record 1.
WORD prev_record_type = 0;

namespace {

constexpr DWORD kPabImageClear = 12;   // bytes at the end of the definition image cleared first
constexpr WORD kRegionBegin = 0x0001;  // flags of a 0xFF68 record
constexpr WORD kRegionEnd = 0x0002;

// A missing chunk or private part counts as false, so the walk then goes on looking for further
// parts.
bool SingleTarget(const chunk_context *context) {
    return context->chunk && context->chunk->priv && context->chunk->priv->single_target;
}

// Passing a clause: it is found, the walk now looks for the next one.
void PassClause(chunk_context *context, chunkdef_info *clause, bool saveDepths, bool resetMarks,
                bool resetNextCount) {
    // def_done is the clause found last and def_current the one looked for next. After the last
    // clause of the chain def_current becomes null, which is how CheckStartStop knows that a part
    // begins.
    context->def_done = clause;
    context->def_current = clause->work_next;
    if (resetMarks) {
        clause->finished = 0;
        clause->inside_mark = 0;
    }
    if (saveDepths) {
        // These depths are the level at which the target was found. WithinNesting compares them
        // with the depths at later records, so they have to be taken here, before the walk goes
        // deeper.
        clause->saved_hotspot_depth = static_cast<DWORD>(context->hotspot_depth);
        clause->saved_layer_depth = static_cast<DWORD>(context->layer_depth);
        clause->saved_table_depth = static_cast<DWORD>(context->table_depth);
        clause->saved_region_flag = context->region_flag;
        clause->saved_begin_depth = static_cast<DWORD>(context->begin_depth);
    }
    // The next clause counts its matches afresh within the target just found.
    if (resetNextCount && clause->work_next) clause->work_next->match_count = 0;
}

void Pass(chunk_context *context, chunkdef_info *clause) { PassClause(context, clause, true, true, true); }

// False when the clause has no index, so a Before clause without one is passed in the usual way.
bool FirstIndexIs(const chunkdef_info *clause, DWORD value) {
    return clause->index_count > 0 && clause->index_start[0] == value;
}

// Step 5 of the state machine: a record nested deeper than the target of a Contains or
// Inside clause cannot end it.
bool WithinNesting(const chunk_context *context, const chunkdef_info *done, const BYTE *data, WORD signature,
                   DWORD length) {
    const WORD target = done->target_type;
    const LONG hotspot = context->hotspot_depth, layer = context->layer_depth, table = context->table_depth;
    const LONG savedHotspot = static_cast<LONG>(done->saved_hotspot_depth);
    const LONG savedLayer = static_cast<LONG>(done->saved_layer_depth);
    const LONG savedTable = static_cast<LONG>(done->saved_table_depth);
    const WORD construct = (signature == SIG_CD_BEGIN || signature == SIG_CD_END) ? RecordConstruct(data, length) : 0;

    // The depths already include this record, so a begin at the target's own level shows one more
    // than was saved. With a saved depth of 1, a hotspot begin that raises the depth to 2 passes
    // this test, and one inside it, at 3, does not.
    if (EqualsValidHotspotBegin(signature)) {
        if (savedHotspot != hotspot - 1) return false;
    } else if (target != TARGET_GRAPHIC) {
        const bool hotspotEnd =
            (EqualsValidHotspotEnd(signature) && static_cast<LONG>(done->saved_begin_depth) == context->begin_depth) ||
            (signature == SIG_CD_END && construct == SIG_CD_V4HOTSPOTEND);
        if (hotspotEnd) {
            // An end has already lowered the depth. For a target found at depth 1, the end that
            // brings the depth to 0 can close it, while the end of an inner hotspot goes from 2 to
            // 1 and cannot.
            if (savedHotspot - 1 != hotspot) return false;
        } else {
            if (target != TARGET_PRESECTIONPARAGRAPH && savedHotspot != hotspot) return false;
            if (signature == SIG_CD_BEGIN && construct == 0x6C && savedLayer != layer - 1) return false;
            if (signature == SIG_CD_END && construct == 0x6C && savedLayer == layer) return false;
            if (savedLayer < layer) return false;
        }
    }
    // The same reckoning for tables: a begin must have raised the depth from the saved level, and
    // an end must have lowered it to one below. With a saved depth of 1, a nested table's end goes
    // from 2 to 1 and is refused, and the enclosing table's end goes from 1 to 0 and is accepted.
    if (IsTableBegin(signature)) return savedTable == table - 1;
    if (IsTableEnd(signature) ||
        (signature == SIG_CD_END && (construct == SIG_CD_TABLEEND || construct == SIG_CD_NESTEDTABLEEND)))
        return savedTable - 1 == table;
    // Apart from table begins and ends, a paragraph target may be ended at another table depth,
    // while other targets need the depth they were found at.
    return IsParagraphTarget(target) || savedTable == table;
}

// Step 7: records that end a part without belonging to it.
bool RecordWorkAtEnd(const chunk_context *context, WORD signature, bool initiatorMatched, bool outside) {
    // True means that the ending record still gets the record work before the part stops. On false
    // it is left to the caller, which treats it as a record outside the part unless step 8 starts
    // a new part at it.
    const WORD target = context->def_current->target_type;
    if (IsTableCell(signature)) return false;
    // The text record that ends a stylized run is the first of the next run, so it must not be
    // worked as part of the old one.
    if (signature == SIG_CD_TEXT && target == TARGET_STYLIZEDTEXT) return false;
    if (target == TARGET_GRAPHIC) {
        const bool inGraphic = (signature >= 0x95 && signature <= 0xA0) || (signature == SIG_CD_END && !outside);
        if (!inGraphic) return false;
        if (signature == SIG_CD_GRAPHIC && !initiatorMatched) return false;
    }
    // A new paragraph record or a table structure marks where the old paragraph stopped and is not
    // part of it.
    if (IsParagraphTarget(target) && (signature == SIG_CD_PARAGRAPH || IsTableStructure(signature))) return false;
    return true;
}

// With a single target, matching_off makes Process_OneCDRecord skip CheckStartStop from the next
// record on, so no second part is started.
void EndPart(chunk_context *context) {
    context->inside = 0;
    if (SingleTarget(context)) context->matching_off = 1;
}

}  // namespace

int WORDInArray(const WORD *array, int count, WORD key) {
    // A null array, like a count of 0, gives no match.
    if (!array) return 0;
    for (int i = 0; i < count; ++i)
        if (array[i] == key) return 1;
    return 0;
}

// Unlinks and releases one node and returns its successor, so a loop can go on from the result; a
// null node gives null. The head and last node of the body are moved when they pointed at it.
// Other pointers to the node, such as a remembered copy_from_node, are not updated, and the node
// must not be used afterwards.
record_storage *ConsumeRecord(body_context *body, record_storage *node) {
    if (!node) return nullptr;
    record_storage *next = node->next;
    if (node->prev) node->prev->next = next;
    if (next) next->prev = node->prev;
    if (body) {
        if (body->head == node) body->head = next;
        if (body->last_node == node) body->last_node = node->prev;
    }
    node->next = node->prev = nullptr;
    ReleaseRecordStorage(node);
    return next;
}

// Moves along the clause chain for one record: forwards through the clauses it satisfies, or else
// backwards through those it ends. A part is open while inside is set. The caller must have
// updated the depths and prev_signature first, and reads record_done afterwards to see whether the
// record was already worked.
STATUS CheckStartStop(const BYTE *data, WORD signature, DWORD length, chunk_context *context) {
    STATUS status = NOERROR;
    bool passed = false;
    chunkdef_info *matchedClause = nullptr;  // the clause whose initiator this record matched
    const DWORD recordNumber = context->record_number;
    const WORD prev = context->prev_signature;
    const bool cell = IsTableCell(signature);

    // 1. A clause deferred to this record is passed now.
    if (chunkdef_info *c = context->def_current; c && c->resume_at && c->resume_at == recordNumber) {
        // A target that ends with record 7 sets resume_at to 8, so the clause is passed when
        // record 8 arrives and the target itself stays out of the part. Zero means that nothing is
        // deferred.
        c->resume_at = 0;
        Pass(context, c);
        passed = true;
    }
    // 2. The body's first paragraph has no CDPARAGRAPH record and counts as the first.
    if (chunkdef_info *c = context->def_current;
        c && IsParagraphTarget(c->target_type) &&
        (c->position == CHUNKDEF_BEFORE || c->position == CHUNKDEF_ENDS_WITH) && context->node &&
        !context->node->prev && signature != SIG_CD_PARAGRAPH && c->index_count > 0 && c->index_start[0] > 1)
        c->match_count = 1;

    // 3. Looking for the clauses in chain order.
    while (chunkdef_info *c = context->def_current) {
        // Step 6 marks a Before or Ends With clause finished once its target was reached. The
        // search stops here, so the clause is not passed again by this loop.
        if (c->finished) break;
        DWORD single = 0;
        bool stop = false;
        switch (c->position) {
        case CHUNKDEF_EVERYTHING:
        case CHUNKDEF_ENDS_WITH:
            // Neither position has to wait for a target: the part may begin right here, and for
            // Ends With the target is looked for in step 6, where it closes the part. A row or
            // column clause that follows is passed along with it, without its depths being saved.
            Pass(context, c);
            if (context->def_current && IsRowOrColumn(context->def_current->target_type))
                PassClause(context, context->def_current, false, true, true);
            passed = true;
            break;
        case CHUNKDEF_BEFORE:
            if ((c->target_type == TARGET_RECORD || IsParagraphTarget(c->target_type)) && FirstIndexIs(c, 1))
                return NOERROR;  // nothing lies before the first
            // The part runs from here up to the target, so the clause is passed at once and the
            // target is looked for in step 6.
            Pass(context, c);
            passed = true;
            break;
        case CHUNKDEF_AFTER: {
            const int match = MatchInitiator(c, data, signature, prev, &single, context);
            if (match) matchedClause = c;
            if (match && single) {
                c->resume_at = recordNumber + 1;
                stop = true;
                break;
            }
            // The target spans several records, so its end decides. An ending record that lies
            // outside the target can already belong to the part and passes the clause now; one
            // that still belongs to the target defers it to the next record.
            DWORD outside = 0;
            if (!MatchTerminator(c, data, signature, prev, &outside, match ? 1 : 0, context)) {
                stop = true;
            } else if (outside) {
                Pass(context, c);
                passed = true;
            } else {
                c->resume_at = recordNumber + 1;
                stop = true;
            }
            break;
        }
        case CHUNKDEF_CONTAINS:
        case CHUNKDEF_INSIDE: {
            if (!MatchInitiator(c, data, signature, prev, &single, context)) {
                chunkdef_info *done = context->def_done;
                if (cell && done && IsRowOrColumn(c->target_type) && IsRowOrColumn(done->target_type)) {
                    // Back to the Row clause: the pair is tested again at later cells.
                    context->def_current = c->work_prev;
                    context->def_done = c->work_prev ? c->work_prev->work_prev : nullptr;
                }
                stop = true;
                break;
            }
            matchedClause = c;
            if (single && !c->work_next && !context->inside) {
                // The part is this one record.
                context->inside = 1;
                // The three frames run back to back because no later record will close this part.
                // record_done then keeps the caller from working the record again or adding it to
                // the deferred copy.
                status = ProcessStartChunk(data, signature, length, context);
                if (!status) status = ProcessChunkRecord(data, signature, length, context);
                if (!status) status = ProcessStopChunk(data, signature, length, context);
                context->record_done = 1;
                EndPart(context);
                return status;
            }
            // Without an index, or with a first index of 0, the next clause's count is not reset
            // here and runs on from its previous value.
            PassClause(context, c, true, true, c->index_count > 0 && c->index_start[0] != 0);
            passed = true;
            break;
        }
        case CHUNKDEF_OUTSIDE:
            if (MatchInitiator(c, data, signature, prev, &single, context)) {
                matchedClause = c;
                if (single) {
                    c->resume_at = recordNumber + 1;
                    stop = true;
                    break;
                }
            }
            Pass(context, c);
            passed = true;
            break;
        case CHUNKDEF_STARTS_WITH:
            if (!MatchInitiator(c, data, signature, prev, &single, context)) {
                stop = true;
                break;
            }
            matchedClause = c;
            // Step 6 passes over this position without testing it, so the part lasts until another
            // clause of the chain ends or the walk does.
            Pass(context, c);
            passed = true;
            break;
        default: stop = true; break;
        }
        // Without a stop the loop tries the next clause on the same record, so one record can
        // satisfy several clauses.
        if (stop) break;
    }

    // 4. Every clause found: a part begins here.
    if (!context->def_current && !context->inside) {
        // record_done is still 0, so after a successful start the caller goes on to work this
        // record as the first of the part.
        context->inside = 1;
        return ProcessStartChunk(data, signature, length, context);
    }
    // A record that has just moved the chain forward must not be tested as the end of the same
    // clauses.
    if (passed) return NOERROR;

    // 5. Records nested deeper than the target found last cannot end it.
    chunkdef_info *done = context->def_done;
    if (done && (done->position == CHUNKDEF_CONTAINS || done->position == CHUNKDEF_INSIDE) &&
        !WithinNesting(context, done, data, signature, length))
        return NOERROR;

    // 6. Looking backwards for the clauses this record ends.
    int ended = 0;
    bool lastOutside = false;
    // Goes from the clause found last towards the first of the chain and stops at the first one
    // this record does not end. Everything, After and Starts With have no end of their own and are
    // stepped over.
    for (chunkdef_info *c = done; c;) {
        chunkdef_info *before = c->work_prev;
        DWORD single = 0, outside = 0;
        if (c->position == CHUNKDEF_EVERYTHING || c->position == CHUNKDEF_AFTER ||
            c->position == CHUNKDEF_STARTS_WITH) {
            c = before;
        } else if (c->position == CHUNKDEF_OUTSIDE || c->position == CHUNKDEF_BEFORE) {
            // Outside and Before end where their target begins, hence the initiator is tested here
            // and not the terminator.
            if (!MatchInitiator(c, data, signature, prev, &single, context)) break;
            matchedClause = c;
            context->def_current = c;
            context->def_done = before;
            ++ended;
            if (c->position == CHUNKDEF_BEFORE) {
                c->finished = 1;
                if (before) before->finished = 1;
            }
            c = before;
        } else if (c->position == CHUNKDEF_CONTAINS || c->position == CHUNKDEF_INSIDE) {
            if (!MatchTerminator(c, data, signature, prev, &outside, c == matchedClause ? 1 : 0, context)) break;
            context->def_current = c;
            context->def_done = before;
            ++ended;
            lastOutside = outside != 0;
            if (cell && before && before->target_type == TARGET_ROW && before->work_next &&
                before->work_next->target_type == TARGET_COLUMN) {
                // The Column clause has ended at a cell. Going back to the Row clause as well lets
                // a later cell be tested against both.
                context->def_current = before;
                context->def_done = before->work_prev;
            }
            // The ending record lies outside the target, so the part is stopped without working
            // it. With inside cleared, step 7 has nothing left to close.
            if (outside && context->inside) {
                status = ProcessStopChunk(data, signature, length, context);
                context->inside = 0;
            }
            chunkdef_info *cur = context->def_current, *dn = context->def_done;
            if (dn && cur->target_type == dn->target_type && cur->position == CHUNKDEF_CONTAINS &&
                dn->position == CHUNKDEF_INSIDE)
                break;
            // One table end closes one table clause; going further back would let it close an
            // enclosing table clause too.
            if (cur->target_type == TARGET_TABLE && IsTableEnd(signature)) break;
            c = context->def_done;
        } else if (c->position == CHUNKDEF_ENDS_WITH) {
            const int initiator = MatchInitiator(c, data, signature, prev, &single, context);
            if (initiator) matchedClause = c;
            if (!(initiator && single) &&
                !MatchTerminator(c, data, signature, prev, &outside, initiator ? 1 : 0, context))
                break;
            context->def_current = c;
            context->def_done = before;
            ++ended;
            c->finished = 1;
            if (before) before->finished = 1;
            c->inside_mark = 0;
            c = before;
        } else {
            break;
        }
    }

    // 7. The part ends here.
    if (context->def_current && context->inside) {
        // For Inside, Before and Outside the ending record is not part of the selection, so only
        // the stop frame runs. record_done stays 0, and a rewrite can still copy the record with
        // those outside the parts.
        const WORD position = context->def_current->position;
        if (IsTableEnd(signature) && ended >= 2) {
            // The table's end closes the inner clauses too: no record work.
        } else if (position == CHUNKDEF_INSIDE || position == CHUNKDEF_BEFORE || position == CHUNKDEF_OUTSIDE) {
            status = ProcessStopChunk(data, signature, length, context);
            EndPart(context);
        } else if (RecordWorkAtEnd(context, signature, matchedClause != nullptr, lastOutside)) {
            status = ProcessChunkRecord(data, signature, length, context);
            // Without this the caller would handle the record a second time, as one outside the
            // part, once inside is cleared.
            context->record_done = 1;
        }
        if (!status && context->inside) {
            status = ProcessStopChunk(data, signature, length, context);
            EndPart(context);
        }
    }

    // 8. A cell or a new stylized run may begin the next part at this very record.
    const bool restart = ended > 0 && (cell || (signature == SIG_CD_TEXT && context->def_current &&
                                                context->def_current->target_type == TARGET_STYLIZEDTEXT));
    if (restart && !status) {
        while (chunkdef_info *c = context->def_current) {
            DWORD single = 0, outside = 0;
            bool stop = false;
            switch (c->position) {
            case CHUNKDEF_EVERYTHING: PassClause(context, c, true, false, false); break;
            case CHUNKDEF_OUTSIDE:
            case CHUNKDEF_AFTER: {
                const int match = MatchInitiator(c, data, signature, prev, &single, context);
                if (!MatchTerminator(c, data, signature, prev, &outside, match ? 1 : 0, context))
                    stop = true;
                else
                    Pass(context, c);
                break;
            }
            case CHUNKDEF_CONTAINS:
            case CHUNKDEF_INSIDE:
            case CHUNKDEF_STARTS_WITH:
                if (!MatchInitiator(c, data, signature, prev, &single, context)) {
                    // The Row clause is passed only if this cell also satisfies the Column clause.
                    // Otherwise the chain stays at Row, ready for the next cell.
                    stop = true;
                } else if (cell && c->target_type == TARGET_ROW && c->work_next &&
                           c->work_next->target_type == TARGET_COLUMN &&
                           !MatchInitiator(c->work_next, data, signature, prev, &single, context)) {
                    stop = true;
                } else {
                    Pass(context, c);
                    // The record is now the first of a new part, so the caller must work it there.
                    context->record_done = 0;
                }
                break;
            default: stop = true; break;
            }
            if (stop) break;
        }
        if (!context->def_current && !context->inside) {
            context->inside = 1;
            status = ProcessStartChunk(data, signature, length, context);
        }
    }
    return status;
}

// Copies the text record put aside by Process_OneCDRecord into the item, just before a frame needs
// it. The pointer is cleared first, so one source is copied once, and a newer text record simply
// replaces a source not yet used. The source must stay readable until then; its length of at least
// 8 was checked when it was stored.
void ApplyTextTemplate(chunk_context *context) {
    const BYTE *source = context->text_template_source;
    if (!source) return;
    context->text_template_source = nullptr;
    TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
    if (item && item->priv) std::memcpy(item->priv->text_record_template, source, 8);
}

// Handles one record in a fixed order: break test, structure state, matching, then record work or
// deferral. Records must come in body order, since the depths and previous signature build on
// those before. A failing status is returned at once.
STATUS Process_OneCDRecord(const BYTE *data, WORD signature, DWORD length, chunk_context *context) {
    context->record_done = 0;
    context->record_cleared = 0;
    ++context->record_number;
    // The test is made at record 1 and then once per interval; an interval of 100 would give
    // records 1, 101 and 201.
    if (context->record_number % CHUNK_BREAK_INTERVAL == 1 && ControlBreak && ControlBreak()) {
        TavixPostMessage("ORVIN: Interrupted by user!");
        return CHUNK_STATUS_FAILED;
    }
    context->prev_signature = context->record_number > 1 ? prev_record_type : 0;
    prev_record_type = signature;

    const WORD construct = (signature == SIG_CD_BEGIN || signature == SIG_CD_END) ? RecordConstruct(data, length) : 0;
    // Tables.
    if ((signature == SIG_CD_BEGIN && construct == SIG_CD_PRETABLEBEGIN) ||
        (signature == SIG_CD_PRETABLEBEGIN && !context->table_starting)) {
        // A pre-table begin already counts the table. The flag keeps the table begin that follows
        // from raising the depth a second time.
        context->table_starting = 1;
        ++context->table_depth;
    } else if (IsTableBegin(signature) && !context->table_starting) {
        ++context->table_depth;
    } else if (IsTableCell(signature)) {
        context->table_starting = 0;
    } else if (IsTableEnd(signature)) {
        context->writer.table_just_ended = 0;
        // The depth does not fall below 0. An end that comes at depth 0 is reported to the writer
        // through table_just_ended instead.
        if (context->table_depth > 0)
            --context->table_depth;
        else
            context->writer.table_just_ended = 1;
    }
    // BEGIN constructs: the 51st and deeper are not kept, their ENDs still pop.
    if (signature == SIG_CD_BEGIN) {
        if (context->begin_depth < CHUNK_BEGIN_STACK) context->begin_stack[context->begin_depth++] = construct;
    } else if (signature == SIG_CD_END && context->begin_depth > 0) {
        --context->begin_depth;
    }
    // Hotspots, layers, the current font and paragraph.
    const WORD top = TopOfBeginStack(context);
    // The clamp keeps the level inside the writer's per-level array. While that level holds its
    // paragraph, new definitions and references leave the stored images alone.
    const LONG level = std::clamp<LONG>(context->writer.table_level, 0, WRITER_LEVELS - 1);
    const bool holdParagraph = context->writer.level_hold_paragraph[level] != 0;
    // A hotspot may be announced by a BEGIN record and by its own record, but must count once.
    // BEGIN raises the depth from 0 to 1 and puts its construct on the stack; the V4 begin after
    // it finds that construct on top and is not counted. The ends are treated alike.
    if ((signature == SIG_CD_V4HOTSPOTBEGIN ||
         (signature == SIG_CD_HOTSPOTBEGIN && context->prev_signature != SIG_CD_V4HOTSPOTBEGIN)) &&
        top != SIG_CD_V4HOTSPOTBEGIN) {
        ++context->hotspot_depth;
    } else if (signature == SIG_CD_BEGIN && (construct == SIG_CD_V4HOTSPOTBEGIN ||
                                             construct == SIG_CD_HOTSPOTBEGIN || construct == 0xFF7E)) {
        ++context->hotspot_depth;
    } else if ((signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND) && top != SIG_CD_V4HOTSPOTBEGIN) {
        --context->hotspot_depth;
    } else if (signature == SIG_CD_END && (construct == SIG_CD_V4HOTSPOTEND || construct == SIG_CD_HOTSPOTEND ||
                                           construct == SIG_CD_HOTSPOTEND_7F)) {
        --context->hotspot_depth;
    } else if (signature == SIG_CD_BEGIN && construct == 0x6C) {
        ++context->layer_depth;
    } else if (signature == SIG_CD_END && construct == 0x6C) {
        --context->layer_depth;
    } else if (signature == SIG_CD_TEXT) {
        TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
        if (item && item->priv && data && length >= 8) {
            // When deferred, only the pointer is kept, and the 8 bytes are copied by
            // ApplyTextTemplate if a frame asks for them.
            if (context->defer_text_template)
                context->text_template_source = data;
            else
                std::memcpy(item->priv->text_record_template, data, 8);
        }
    } else if (signature == SIG_CD_PABDEFINITION && !holdParagraph) {
        BYTE *image = context->writer.pabdef_image;
        // Clearing the tail first keeps a definition up to 12 bytes shorter than the image from
        // leaving old bytes at the end.
        std::memset(image + WRITER_PABDEF_IMAGE - kPabImageClear, 0, kPabImageClear);
        const DWORD copied = std::min<DWORD>(length, WRITER_PABDEF_IMAGE);
        if (data) std::memcpy(image, data, copied);
        // The length word in the image is set to the bytes actually held, so it also fits when a
        // longer record was cut to the image size.
        const WORD imageLength = static_cast<WORD>(copied);
        std::memcpy(image + 2, &imageLength, 2);
        context->pabdef_pending = 1;
    } else if (signature == SIG_CD_PABREFERENCE && !holdParagraph) {
        const WORD id = RecordWord(data, length, 2);
        std::memcpy(context->writer.pabref_image + 2, &id, 2);
        context->pabref_pending = 1;
    } else if (signature == SIG_CD_LARGEPARAGRAPH) {
        const WORD flags = RecordWord(data, length, 6);
        // A region that begins while a part is open does not set the flag. PassClause saves the
        // flag together with the depths.
        if (!context->inside && (flags & kRegionBegin))
            context->region_flag = 1;
        else if (flags & kRegionEnd)
            context->region_flag = 0;
    }

    STATUS status = NOERROR;
    if (!context->matching_off) status = CheckStartStop(data, signature, length, context);
    // Cleared only after the matching, so the next table is counted from its own begin again.
    if (IsTableBegin(signature)) context->table_starting = 0;
    context->prev_signature = signature;
    if (status) return status;
    if (context->record_done) return NOERROR;
    if (context->inside) return ProcessChunkRecord(data, signature, length, context);
    // Only the first record outside a part is remembered, as the later ones are reached from it
    // when CopyDeferredRecords runs. Record numbers start at 1, which leaves 0 free to mean that
    // nothing is waiting.
    if (context->rewrite && length && !context->copy_from) {
        context->copy_from = context->record_number;
        context->copy_from_node = context->node;
    }
    return NOERROR;
}
