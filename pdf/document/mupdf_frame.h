// Calls into MuPDF that may raise, made in one context under fz_try, and
// what the last one that failed said: the error caught, else the warning
// or error MuPDF last reported on the context. A document and the writer
// of its file make their calls in the document's frame, so that a message
// is the same whichever of them failed.
#pragma once

#include <string>
#include <type_traits>

struct fz_context;

namespace vorn::pdf {

class MupdfFrame {
public:
    MupdfFrame() = default;
    MupdfFrame(const MupdfFrame&) = delete;
    MupdfFrame& operator=(const MupdfFrame&) = delete;

    // Makes calls in ctx and takes the warnings and errors it reports; the
    // frame must stay where it is while ctx lives.
    void attach(fz_context* ctx);
    fz_context* context() const { return ctx_; }

    // Runs body, which calls MuPDF, under fz_try. MuPDF's errors jump over
    // body's frames with longjmp, so body must keep to C: no object with a
    // destructor alive while MuPDF is called, nothing that throws; what it
    // captures has a trivial destructor too (a body that captures anything
    // else does not compile: capture by reference). Returns false if MuPDF
    // raised an error, with its message in message().
    template <class Body>
    bool run(Body&& body) {
        static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<Body>>,
                      "a body run under fz_try may hold nothing with a destructor: capture by reference");
        return runCall([](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); }, &body);
    }
    bool runCall(void (*call)(void*), void* closure);

    // What the last failure said.
    std::string message() const;
    // The code (FZ_ERROR_...) of the last error caught.
    int code() const { return caughtCode_; }
    // A failure met on the way that MuPDF did not raise, said as if it had.
    void failed(const char* message);

private:
    static void onReport(void* user, const char* message);

    fz_context* ctx_ = nullptr;
    char caught_[256] = "";    // message of the last MuPDF error caught
    int caughtCode_ = 0;       // and its code
    char reported_[256] = "";  // last warning or error MuPDF reported
};

}  // namespace vorn::pdf
