// jpeg_floor FILE.pdf [REPEAT]
//
// The least time any reading of a document's JPEG images can take with
// libjpeg: each image decoded at 1/8 scale, where libjpeg keeps only each
// block's average (its DC coefficient) and skips every inverse transform,
// but still has to read every coefficient's code, as baseline JPEG gives no
// way past one. The images' bytes are read into memory first and not timed.
// Prints the images, their bytes, and the best of REPEAT (3) passes, in all
// and per image.
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

struct Failure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void failed(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Failure*>(cinfo->err)->jump, 1); }

void quiet(j_common_ptr, int) {}

// The decompressor and its error exit, outside the frame that sets the
// jump: libjpeg changes them after it.
struct Decoder {
    jpeg_decompress_struct cinfo;
    Failure err;
};

// One image at 1/8 scale, row by row; false when libjpeg refuses it.
bool decodeSmallest(Decoder* d, const std::string& data, JSAMPLE* row, std::size_t rowBytes) {
    jpeg_decompress_struct* cinfo = &d->cinfo;
    cinfo->err = jpeg_std_error(&d->err.mgr);
    d->err.mgr.error_exit = failed;
    d->err.mgr.emit_message = quiet;
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(cinfo, TRUE);
    cinfo->scale_num = 1;
    cinfo->scale_denom = 8;
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->dct_method = JDCT_IFAST;
    jpeg_start_decompress(cinfo);
    if (static_cast<std::size_t>(cinfo->output_width) * cinfo->output_components > rowBytes) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    while (cinfo->output_scanline < cinfo->output_height) jpeg_read_scanlines(cinfo, &row, 1);
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

// The raw bytes of every stream whose only filter is DCTDecode.
bool readImages(const char* file, std::vector<std::string>& images) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    pdf_document* volatile doc = nullptr;
    std::vector<std::string>* const out = &images;
    bool volatile ok = true;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file);
        const int count = pdf_xref_len(ctx, doc);
        for (int num = 1; num < count; ++num) {
            if (!pdf_obj_num_is_stream(ctx, doc, num)) continue;
            pdf_obj* obj = pdf_load_object(ctx, doc, num);
            pdf_obj* filter = pdf_dict_get(ctx, obj, PDF_NAME(Filter));
            if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1) filter = pdf_array_get(ctx, filter, 0);
            const bool jpeg = pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode));
            pdf_drop_obj(ctx, obj);
            if (!jpeg) continue;
            fz_buffer* buf = pdf_load_raw_stream_number(ctx, doc, num);
            unsigned char* data = nullptr;
            const std::size_t len = fz_buffer_storage(ctx, buf, &data);
            out->emplace_back(reinterpret_cast<const char*>(data), len);
            fz_drop_buffer(ctx, buf);
        }
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) {
        std::fprintf(stderr, "jpeg_floor: %s\n", fz_caught_message(ctx));
        ok = false;
    }
    fz_drop_context(ctx);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: jpeg_floor FILE.pdf [REPEAT]\n");
        return 2;
    }
    const int repeat = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> images;
    if (!readImages(argv[1], images)) return 1;
    std::size_t bytes = 0;
    for (const auto& image : images) bytes += image.size();
    std::vector<JSAMPLE> row(1 << 16);
    Decoder decoder;
    double best = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& image : images) {
            if (!decodeSmallest(&decoder, image, row.data(), row.size())) {
                std::fprintf(stderr, "jpeg_floor: an image libjpeg cannot read\n");
                return 1;
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = r == 0 ? s : std::min(best, s);
    }
    std::printf("images %zu bytes %zu seconds %.4f ms/image %.3f\n", images.size(), bytes, best,
                images.empty() ? 0.0 : best * 1e3 / static_cast<double>(images.size()));
    return 0;
}
