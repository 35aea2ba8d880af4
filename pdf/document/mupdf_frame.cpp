// Calls into MuPDF under fz_try, and the messages of those that failed.
#include "pdf/document/mupdf_frame.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn::pdf {

void MupdfFrame::attach(fz_context* ctx) {
    ctx_ = ctx;
    // MuPDF keeps this pointer for both callbacks, which share reported_: the later report
    // overwrites the earlier.
    fz_set_warning_callback(ctx, onReport, this);
    fz_set_error_callback(ctx, onReport, this);
}

bool MupdfFrame::runCall(void (*call)(void*), void* closure) {
    // Volatile, because it is changed after a longjmp back into this function.
    volatile bool ok = true;
    fz_try(ctx_) call(closure);
    fz_catch(ctx_) {
        ok = false;
        caughtCode_ = fz_caught(ctx_);
        // A later success does not clear this text, so message() is meaningful only right after a
        // failure.
        fz_strlcpy(caught_, fz_caught_message(ctx_), sizeof caught_);
    }
    return ok;
}

std::string MupdfFrame::message() const {
    return caught_[0] ? caught_ : reported_[0] ? reported_ : "unknown MuPDF error";
}

// Only the text is set; code() still gives the last error caught.
void MupdfFrame::failed(const char* message) { fz_strlcpy(caught_, message, sizeof caught_); }

void MupdfFrame::onReport(void* user, const char* message) {
    MupdfFrame* frame = static_cast<MupdfFrame*>(user);
    fz_strlcpy(frame->reported_, message, sizeof frame->reported_);
}

}  // namespace vorn::pdf
