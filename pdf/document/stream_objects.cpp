// Objects of an object stream read alone, as MuPDF's loading of the whole
// stream would read each (pdf_load_obj_stm: the header's numbers and
// offsets lexed from the start of the decoded stream, those out of range
// left out, then each object parsed from its offset up to the next one's,
// the first definition of a number kept).
#include "pdf/document/stream_objects.h"

namespace vorn::pdf {
namespace {

// The largest object number MuPDF takes (PDF_MAX_OBJECT_NUMBER).
constexpr std::int64_t kMaxObjectNumber = 8388607;

void forget(fz_context* ctx, DecodedStream* s) {
    fz_drop_buffer(ctx, s->data);
    fz_free(ctx, s->nums);
    fz_free(ctx, s->offsets);
    s->data = nullptr;
    s->nums = nullptr;
    s->offsets = nullptr;
    s->plain = false;
    s->count = 0;
    s->num = 0;
}

// Decodes object stream `num` and reads its header into s, as MuPDF reads
// them; s->plain where every object's bytes are where MuPDF's reading would
// find them: the offsets, after the header, ascending and within the
// stream. Raises MuPDF errors (s then holds what it has, not plain).
void decode(fz_context* ctx, pdf_document* doc, int num, DecodedStream* s) {
    forget(ctx, s);
    s->num = num;
    pdf_obj* stream = pdf_load_object(ctx, doc, num);
    volatile int count = 0, first = 0;
    const bool marked = pdf_obj_marked(ctx, stream) != 0;
    fz_try(ctx) {
        count = pdf_dict_get_int(ctx, stream, PDF_NAME(N));
        first = pdf_dict_get_int(ctx, stream, PDF_NAME(First));
    }
    fz_always(ctx) pdf_drop_obj(ctx, stream);
    fz_catch(ctx) fz_rethrow(ctx);
    const int n = count, start = first;
    if (marked || start < 0 || start > kMaxObjectNumber || n < 0 || n > kMaxObjectNumber ||
        (n > 0 && n - 1 > kMaxObjectNumber - start))
        return;
    s->data = pdf_load_stream_number(ctx, doc, num);
    unsigned char* bytes = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, s->data, &bytes);
    // Each pair of the header takes four bytes at least: a count beyond
    // that ends in a lexing failure.
    if (static_cast<std::size_t>(n) > size / 4 + 1) return;
    s->nums = static_cast<int*>(fz_calloc(ctx, static_cast<std::size_t>(n) + 1, sizeof(int)));
    s->offsets = static_cast<std::int64_t*>(fz_calloc(ctx, static_cast<std::size_t>(n) + 1, sizeof(std::int64_t)));
    s->first = start;
    fz_stream* header = fz_open_buffer(ctx, s->data);
    volatile std::int64_t end = 0;
    volatile bool lexed = true;
    fz_try(ctx) {
        const int len = pdf_xref_len(ctx, doc);
        pdf_lexbuf* buf = &doc->lexbuf.base;
        for (int i = 0; i < n && lexed; ++i) {
            lexed = pdf_lex(ctx, header, buf) == PDF_TOK_INT;
            const int object = static_cast<int>(buf->i);
            if (lexed) lexed = pdf_lex(ctx, header, buf) == PDF_TOK_INT;
            if (!lexed) break;
            if (object <= 0 || object >= len) continue;
            s->nums[s->count] = object;
            s->offsets[s->count] = buf->i;
            ++s->count;
        }
        end = fz_tell(ctx, header);
    }
    fz_always(ctx) fz_drop_stream(ctx, header);
    fz_catch(ctx) fz_rethrow(ctx);
    if (!lexed) return;
    std::int64_t from = end;
    for (int i = 0; i < s->count; ++i) {
        if (s->offsets[i] < 0 || s->offsets[i] > static_cast<std::int64_t>(size)) return;
        const std::int64_t at = s->first + s->offsets[i];
        if (at < from || at > static_cast<std::int64_t>(size)) return;
        from = at + 1;  // the next object starts after this one's first byte
    }
    s->plain = true;
}

// Parses the object at index i of the stream in s. Raises MuPDF errors.
pdf_obj* parseAt(fz_context* ctx, pdf_document* doc, const DecodedStream* s, int i) {
    unsigned char* bytes = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, s->data, &bytes);
    const std::size_t at = static_cast<std::size_t>(s->first + s->offsets[i]);
    const std::size_t to = i + 1 < s->count ? static_cast<std::size_t>(s->first + s->offsets[i + 1]) : size;
    fz_stream* text = fz_open_memory(ctx, bytes + at, to - at);
    pdf_obj* volatile obj = nullptr;
    fz_try(ctx) obj = pdf_parse_stm_obj(ctx, doc, text, &doc->lexbuf.base);
    fz_always(ctx) fz_drop_stream(ctx, text);
    fz_catch(ctx) fz_rethrow(ctx);
    return obj;
}

// The stream `num` decoded, from those kept or decoded now in place of
// the one kept longest. Raises MuPDF errors.
DecodedStream* decoded(fz_context* ctx, StreamObjects* streams, pdf_document* doc, int num) {
    if (streams->doc != doc) {
        dropStreamObjects(ctx, streams);
        streams->doc = doc;
    }
    for (DecodedStream& s : streams->kept)
        if (s.num == num) return &s;
    DecodedStream* s = &streams->kept[streams->next];
    streams->next = (streams->next + 1) % StreamObjects::kKept;
    decode(ctx, doc, num, s);
    return s;
}

}  // namespace

void readAlone(fz_context* ctx, StreamObjects* streams, pdf_obj* ref) {
    if (!pdf_is_indirect(ctx, ref)) return;
    pdf_document* doc = pdf_get_indirect_document(ctx, ref);
    const int num = pdf_to_num(ctx, ref);
    if (!doc || num <= 0) return;
    DecodedStream* volatile stream = nullptr;
    fz_try(ctx) {
        if (num < pdf_xref_len(ctx, doc)) {
            const pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx, doc, num);
            const std::int64_t in = entry->ofs;
            if (!entry->obj && entry->type == 'o' && in > 0 && in <= kMaxObjectNumber) {
                // A stream that fails to decode is kept as not plain: it is
                // not decoded again.
                stream = decoded(ctx, streams, doc, static_cast<int>(in));
                DecodedStream* s = stream;
                int at = -1;
                for (int i = 0; s->plain && i < s->count && at < 0; ++i)
                    if (s->nums[i] == num) at = i;
                if (at >= 0) {
                    pdf_obj* obj = parseAt(ctx, doc, s, at);
                    // Loading the stream may have repaired the file: the
                    // entry is looked up again.
                    pdf_xref_entry* now = pdf_get_xref_entry_no_null(ctx, doc, num);
                    if (!now->obj && now->type == 'o' && now->ofs == in) {
                        pdf_set_obj_parent(ctx, obj, num);
                        now->obj = obj;
                        fz_drop_buffer(ctx, now->stm_buf);
                        now->stm_buf = nullptr;
                    } else {
                        pdf_drop_obj(ctx, obj);
                    }
                }
            }
        }
    }
    fz_catch(ctx) {
        // MuPDF's own loading, when something asks for the object, meets
        // the failure and says what it is; the stream is not read from again.
        if (stream) stream->plain = false;
    }
}

void dropStreamObjects(fz_context* ctx, StreamObjects* streams) {
    for (DecodedStream& s : streams->kept) forget(ctx, &s);
    streams->doc = nullptr;
    streams->next = 0;
}

}  // namespace vorn::pdf
