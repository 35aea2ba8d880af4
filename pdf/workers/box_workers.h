// Worker processes that measure the marks of a run's pages ahead of the
// plug-in, so that a run over many pages uses the machine's cores. (MuPDF's
// threads do not scale: every reference count takes one global lock.)
//
// Attached to a document, they stay idle until the document is first asked
// for a page's marks' box; then they are forked, each with a copy of the
// document as the run has it (what the run parsed, its page tree and object
// streams, shared copy-on-write, not parsed again), and they take the
// remaining selected pages in order, a few at a time, as they get through
// them. What a worker adds to the run's memory is limited; once it has
// added what a small store holds it opens the same file afresh with a MuPDF
// context of its own (that store, the same limit), and a worker whose MuPDF
// runs out of memory ends. The document's contentsBoundingBox takes a
// page's measure from them when it is there (or waits for it), and
// measures the page
// itself when it was not handed out yet, when its worker died or hung, or
// when the measure is not the one it would make itself (see
// pdf/workers/ink_source.h). The plug-in and the viewer see no difference: same
// boxes, same statuses, same messages.
//
// Workers are forked: make them only in a single-threaded process (the vorn
// command, not the browser viewer's server), and never while the document
// is in a MuPDF call. A worker touches nothing of the process it was forked
// from but its own copy of the document, which it measures pages in: not
// the viewer, not the plug-in, not its standard streams; it ends with
// _exit. Workers
// end when this object is destroyed, when the process that made them dies
// (PR_SET_PDEATHSIG), and on the signals that pdf/save/new_files.h handles,
// which kill and reap them before the process ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf/workers/ink_source.h"

namespace vorn::pdf {

class PdfDocument;

// Worker processes when none are asked for: one for each core this process
// may run on, at most 8 (more gained nothing in measurements).
int defaultJobs();

struct BoxWorkerSettings {
    int workers = 2;
    int chunk = 8;  // pages handed to a worker at a time
    // How far ahead of the page last asked for pages are handed out.
    int window = 256;
    // Each worker's context when it opens the file afresh: a small store
    // (caching is of little use when every page is measured once); and the
    // most MuPDF may hold beyond what the run held, past which its
    // allocations fail, the worker ends, and its page is measured by the
    // document instead.
    ContextSettings context{16u << 20, 256u << 20};
    // A worker whose MuPDF holds more than this beyond the file opened
    // afresh after a page (MuPDF keeps every object it has parsed) opens
    // the file afresh again; in the run's copy of the document, more than
    // the store of its context.
    std::size_t renewBytes = 128u << 20;
    // A worker that has been on one page this long is killed, and the page
    // measured by the document.
    std::chrono::milliseconds pageTimeLimit{60000};
    // Run in a worker before it measures a page (from 0). For tests.
    std::function<void(int page)> beforePage;
};

// What happened, for tests and benchmarks.
struct BoxWorkerCounts {
    int started = 0;         // workers forked
    int lost = 0;            // workers that died or were killed before the end
    long measuredThere = 0;  // measures taken from workers
    long measuredHere = 0;   // pages asked for that the document measured itself
};

class BoxWorkers final : public InkSource {
public:
    // Workers for pages (from 0, in the order the document will be asked
    // for them) of document, which they attach to.
    BoxWorkers(PdfDocument& document, std::vector<int> pages, BoxWorkerSettings settings);
    // Detaches from the document; ends and reaps the workers.
    ~BoxWorkers() override;
    BoxWorkers(const BoxWorkers&) = delete;
    BoxWorkers& operator=(const BoxWorkers&) = delete;

    bool take(int page, InkMeasure& measure) override;

    const BoxWorkerCounts& counts() const { return counts_; }
    // The workers' process ids, for tests.
    std::vector<pid_t> processes() const;

private:
    struct Worker {
        pid_t pid = -1;
        int socket = -1;
        std::vector<std::size_t> assigned;  // positions handed out, in order, not yet answered
        std::chrono::steady_clock::time_point busySince;
        std::string received;  // bytes of a reply not yet whole
    };

    bool find(int page, InkMeasure& measure);
    void start(std::size_t from);
    bool fork(Worker& worker);
    void handOut(Worker& worker);
    bool receive(Worker& worker);
    void lose(Worker& worker);
    void pump(int timeoutMs);
    void stop();

    PdfDocument& document_;
    const std::vector<int> pages_;
    const BoxWorkerSettings settings_;
    std::vector<std::unique_ptr<Worker>> workers_;
    bool started_ = false;
    std::size_t cursor_ = 0;                      // position of the page last asked for
    std::size_t next_ = 0;                        // next position not handed out yet
    std::set<std::size_t> again_;                 // positions handed back by lost workers, to hand out first
    std::map<std::size_t, InkMeasure> measured_;  // answers not taken yet, by position
    std::map<std::size_t, Worker*> owners_;       // positions handed out and not answered
    int forksLeft_ = 0;
    BoxWorkerCounts counts_;
};

}  // namespace vorn::pdf
