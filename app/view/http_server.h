// The web server of vorn view: the front end, the viewer's JSON routes
// and the pictures of pages, on 127.0.0.1 only.
//
// It runs on a user's desktop beside their browser and other programs, so
// every request is checked before any route sees it: the Host header must
// name 127.0.0.1 or localhost with the server's port (against DNS
// rebinding); every route but the front end must come with the run's
// token in an X-Vorn-Token header (the pictures may carry it in their
// address instead); and a request that changes anything must be a POST of
// JSON from the server's own origin. No cookie: a browser sends a cookie
// of 127.0.0.1 to every port of it, to any other program's server too.
// A refused request gets a 4xx answer and ends its connection, and does
// no work: a JSON error, or for a browser's navigation a page that says
// how to open the viewer. Routes:
//
//   GET  /?token=T             the viewer, its token handed to the page
//   POST /  token=T            the same, from the form of the page that
//                              --open has the browser open (openingPage)
//   GET  /                     the viewer, for a page that has its token
//                              (a reload keeps it in the tab)
//   GET  /app.js, /style.css   the front end (app.js and the modules it
//                              imports, each at /NAME.js)
//   GET  /api/state            the document: name, pages, modified, undo
//   GET  /api/pages            every page's media and crop box
//   GET  /api/menubar          the menus of the menu bar
//   GET  /api/menus/ID?page=N  a menu as it opens, its items asked whether
//                              they are enabled with page N on screen
//   POST /api/pick   {item, page}    picks a plug-in menu item on page N;
//                              the answer says whether it failed
//   POST /api/undo, /api/redo  {}
//   POST /api/save   {}              saves where the command would
//   POST /api/saveas {name, replace} saves beside the input as name
//   POST /api/close  {discard}       closes the document; the server ends
//   GET  /page/N.png?scale=S&media=0|1       page N drawn, S pixels a point;
//                              its boxes in X-Vorn-Media-Box and X-Vorn-Crop-Box
//   GET  /thumbnail/N.png?scale=S&media=0|1  the same, for the page strip
//
// A box is [left, bottom, right, top] in the JSON answers, "left bottom
// right top" in the headers: each side the shortest decimal that reads
// back as its value, as the command's report and the PDF file give it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace httplib {
struct Request;
}

namespace vorn::app::view {

class BoxTable;
class DocumentWindow;
class HttpConnections;
class RenderWorker;
class RequestServer;
class WorkQueue;

// Largest request body taken, in bytes.
inline constexpr std::size_t kMaxRequestBody = 16 * 1024;

// A new random token of 256 bits, as 64 hexadecimal digits.
std::string newToken();

class ViewServer {
public:
    ViewServer(WorkQueue& queue, DocumentWindow& window, BoxTable& boxes, RenderWorker& pages, RenderWorker& thumbnails,
               std::string token);
    ~ViewServer();

    // Listens on 127.0.0.1 at port, or a free port for 0; false with the
    // reason when it cannot.
    bool bind(int port, std::string& error);
    int port() const { return port_; }
    // The address to open, with its token.
    std::string address() const;
    // A page that opens the viewer when the browser opens it as a file:
    // it sends the token in a form, so that the address the browser keeps
    // in its history carries none. It holds the token: it is for the
    // user's eyes only.
    std::string openingPage() const;

    // Serves until stop(); the requests under way are answered first, a
    // picture being drawn at once (its drawing is stopped where it is).
    void run();
    // From any thread, any number of times.
    void stop();

    // Called when the browser closed the document (File > Close).
    std::function<void()> onClose;

private:
    void routes();
    // The run's token came with the request, where only the viewer's page
    // puts it.
    bool tokenGiven(const httplib::Request& req) const;

    WorkQueue& queue_;
    DocumentWindow& window_;
    BoxTable& boxes_;
    RenderWorker& pages_;
    RenderWorker& thumbnails_;
    const std::string token_;
    std::unique_ptr<RequestServer> server_;
    std::unique_ptr<HttpConnections> connections_;
    int port_ = 0;
};

}  // namespace vorn::app::view
