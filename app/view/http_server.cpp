// The routes of vorn view's web server and the checks every request passes
// first.
#include "app/view/http_server.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

#include <httplib.h>

#include "app/box_text.h"
#include "app/view/assets.h"
#include "app/view/document_window.h"
#include "app/view/http_connections.h"
#include "app/view/render_service.h"
#include "app/view/work_queue.h"

namespace vorn::app::view {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// What every answer carries: the page may run only the server's own
// scripts and styles, show only its own pictures (and those it made from
// them), talk only to its server, and be framed by nobody.
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

// File names and messages may hold bytes that are not UTF-8, on which dump would throw by default;
// here they become replacement characters and the answer still goes out.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void reply(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dumped(body), "application/json");
}

void refuse(Response& res, int status, const std::string& message) { reply(res, status, {{"error", message}}); }

// Compares in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
    // Only a difference in length ends the comparison early. A missing token arrives as an empty
    // string and fails here against the 64 characters newToken() makes.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t k = 0; k < a.size(); ++k) difference |= static_cast<unsigned char>(a[k] ^ b[k]);
    return difference == 0;
}

// The files of the front end, each at /NAME: what every visitor may have,
// the token or not (it is the same in every run).
const char* const kAssetPattern = R"(/[a-z][a-z0-9_-]*\.(js|css|svg|png))";

const char* const kNoAccess = "the access token is missing or wrong: open the address that vorn view printed";

// The answer to a request without the token: for a browser's navigation a
// page that says how to open the viewer, else JSON.
void refuseAccess(const Request& req, Response& res, int port) {
    if (req.get_header_value("Accept").find("text/html") == std::string::npos) {
        reply(res, 403, {{"error", kNoAccess}, {"needsToken", true}});
        return;
    }
    res.status = 403;
    res.set_content("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>VORN viewer</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n"
                    "<div class=\"closed\" role=\"alert\">\n<h1>Open the viewer from its address</h1>\n"
                    "<p>This address does not open the viewer: it needs the access token of the run. Open the "
                    "address that vorn view printed where it was started (it begins http://127.0.0.1:" +
                        std::to_string(port) +
                        "/?token=), or start vorn view with --open to have it open the browser.</p>\n"
                        "</div>\n</body>\n</html>\n",
                    "text/html; charset=utf-8");
}

// The answer is the last on its connection, and nothing more the client
// sends is read: what a refused request ends with.
void endConnection(Response& res) {
    res.set_header("Connection", "close");
    HttpConnections::closeAfterAnswer();
}

// The length a request's body is announced with: -1 for one that is not
// a number of digits.
long long announcedLength(const Request& req) {
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty()) return 0;
    if (text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(text);
}

// A page number from the browser (from 1) as the viewer counts (from 0),
// given the document's page count: decimal digits, as many as the client
// writes, leading zeros and all; a number past the last page, however
// large, is said as the client wrote it.
int pageFrom(const std::string& text, int pageCount) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw ApiError(400, "the page must be a whole number");
    const std::size_t first = text.find_first_not_of('0');
    const std::string number = first == std::string::npos ? "0" : text.substr(first);
    // Past ten digits, past the last page of any document.
    const long long page = number.size() > 10 ? -1 : std::stoll(number);
    if (page < 1 || page > pageCount) throw ApiError(404, noSuchPage(number, pageCount));
    return static_cast<int>(page - 1);
}

int pageFrom(const json& value, int pageCount) {
    if (!value.is_number_integer()) throw ApiError(400, "the page must be a whole number");
    // Its digits as sent, whether they fit a signed number or not.
    const std::string text = value.dump();
    if (text.front() == '-') throw ApiError(404, noSuchPage(text, pageCount));
    return pageFrom(text, pageCount);
}

// An empty body counts as an empty object, so a request without fields needs none. A syntax error
// leaves as a json::exception, which the api wrapper answers with 400.
json bodyOf(const Request& req) {
    json body = req.body.empty() ? json::object() : json::parse(req.body);
    if (!body.is_object()) throw ApiError(400, "the request must be a JSON object");
    return body;
}

// Only an absent field gives the default. One that is there with the wrong type, null included, is
// refused by name, so that "replace": "yes" is not quietly taken as false.
template <class T>
T field(const json& body, const char* name, T otherwise) {
    const auto found = body.find(name);
    if (found == body.end()) return otherwise;
    try {
        return found->get<T>();
    } catch (const json::exception&) {
        throw ApiError(400, std::string("bad value for ") + name);
    }
}

}  // namespace

// The routes, served one request at a time from a stream that holds it
// whole (HttpConnections reads it, and sends the answer).
class RequestServer final : public httplib::Server {
public:
    // False when the connection ends after this answer.
    bool serve(httplib::Stream& stream) {
        bool closed = false;
        return process_request(stream, false, closed, nullptr) && !closed;
    }
};

std::string newToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop goes on
    // until all 32 are filled. Any other failure throws, so no token is ever made from a partly
    // filled buffer.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot make a random token: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    // Each byte gives two digits, high half first: 0xA7 becomes "a7", and 32 bytes make 64
    // characters. Hex digits need no escaping in the address or the cookie.
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

ViewServer::ViewServer(WorkQueue& queue, DocumentWindow& window, BoxTable& boxes, RenderWorker& pages,
                       RenderWorker& thumbnails, std::string token)
    : queue_(queue),
      window_(window),
      boxes_(boxes),
      pages_(pages),
      thumbnails_(thumbnails),
      token_(std::move(token)),
      server_(std::make_unique<RequestServer>()) {
    ConnectionLimits limits;
    limits.maxBody = kMaxRequestBody;
    connections_ = std::make_unique<HttpConnections>(
        [this](httplib::Stream& stream) { return server_->serve(stream); }, limits);
    // What the answers tell the client of keeping the connection.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
    server_->set_payload_max_length(kMaxRequestBody);
    server_->set_default_headers(kSecurityHeaders);
    routes();
}

ViewServer::~ViewServer() = default;

bool ViewServer::bind(int port, std::string& error) {
    const bool bound = connections_->bind(port, error);
    port_ = bound ? connections_->port() : 0;
    return bound;
}

std::string ViewServer::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

std::string ViewServer::openingPage() const {
    // A form's POST: the browser keeps the address it goes to, /, in its
    // history, where the token of an address would stay (replacing the
    // address from the page does not take it out of the history).
    return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>VORN viewer</title>\n"
           "</head>\n<body>\n<form id=\"open\" method=\"post\" action=\"http://127.0.0.1:" +
           std::to_string(port_) + "/\">\n<input type=\"hidden\" name=\"token\" value=\"" + token_ +
           "\">\n<p>Opening the viewer&hellip; <button type=\"submit\">Open the viewer</button></p>\n</form>\n"
           "<script>document.getElementById('open').submit();</script>\n</body>\n</html>\n";
}

void ViewServer::run() { connections_->run(); }

// The pictures under way are stopped where they are, not drawn to their
// end: their requests are answered at once, so the server ends at once.
void ViewServer::stop() {
    connections_->stop();
    pages_.stop();
    thumbnails_.stop();
}

void ViewServer::routes() {
    httplib::Server& s = *server_;

    // Every request, before any route and before its body is read: its
    // Host, its token, and for a change its method, origin and body. A
    // refused request ends its connection.
    s.set_pre_routing_handler([this](const Request& req, Response& res) {
        const auto refused = [&res](int status, const std::string& message) {
            refuse(res, status, message);
            endConnection(res);
            return HandlerResponse::Handled;
        };
        const std::string port = std::to_string(port_);
        const std::string host = req.get_header_value("Host");
        if (host != "127.0.0.1:" + port && host != "localhost:" + port)
            return refused(403, "this server answers only at http://127.0.0.1:" + port);
        static const std::regex asset(kAssetPattern);
        // The front end is anyone's; the page itself checks a token it is given.
        const bool frontEnd = req.path == "/" || std::regex_match(req.path, asset);
        if (!frontEnd && !tokenGiven(req)) {
            refuseAccess(req, res, port_);
            endConnection(res);
            return HandlerResponse::Handled;
        }
        if (req.has_header("Transfer-Encoding")) return refused(411, "a request body must come with its length");
        const long long length = announcedLength(req);
        if (length < 0) return refused(400, "the request's length is not a number");
        if (length > static_cast<long long>(kMaxRequestBody)) return refused(413, "the request is too large");
        if (req.method == "POST") {
            // POST / is the first visit from the page of --open: a form, from a file.
            if (req.path == "/") return HandlerResponse::Unhandled;
            if (req.get_header_value("Origin") != "http://" + host)
                return refused(403, "a change must come from the viewer's own page");
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
                return refused(415, "a change must be sent as JSON");
        } else if (req.method != "GET" && req.method != "HEAD") {
            return refused(405, "the viewer takes GET and POST only");
        }
        return HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const Request&, Response& res) {
        if (!res.body.empty()) return;
        const char* message = res.status == 404   ? "there is no such page or route"
                              : res.status == 413 ? "the request is too large"
                                                  : "the request cannot be done";
        refuse(res, res.status, message);
    });
    s.set_exception_handler([](const Request&, Response& res, std::exception_ptr failure) {
        std::string message = "the viewer failed";
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message += std::string(": ") + e.what();
        } catch (...) {}
        refuse(res, 500, message);
    });

    // A route whose answer is JSON; what it throws becomes the answer.
    auto api = [](auto body) {
        return [body](const Request& req, Response& res) {
            try {
                reply(res, 200, body(req));
            } catch (const ApiError& error) {
                json answer = error.extra;
                answer["error"] = error.what();
                reply(res, error.status, answer);
            } catch (const json::exception& error) {
                refuse(res, 400, std::string("bad JSON: ") + error.what());
            } catch (const std::exception& error) {
                refuse(res, 503, std::string("the viewer cannot answer: ") + error.what());
            }
        };
    };

    // The viewer's page. Given the token (by the printed address or the
    // form of --open) it hands it to the page, which keeps it in its tab
    // and takes it out of the address bar; without one, the page uses the
    // token its tab has, or says how to open the viewer.
    auto front = [this](const Request& req, Response& res) {
        const bool given = req.has_param("token");
        if ((given || req.method == "POST") && !sameSecret(req.get_param_value("token"), token_)) {
            refuseAccess(req, res, port_);
            endConnection(res);
            return;
        }
        const Asset* page = findAsset("/index.html");
        std::string html(page->data);
        if (given) {
            const std::size_t head = html.find("<head>");
            html.insert(head == std::string::npos ? 0 : head + 6, "\n<meta name=\"vorn-token\" content=\"" + token_ + "\">");
        }
        res.set_content(html, std::string(page->type).c_str());
    };
    s.Get("/", front);
    s.Post("/", front);
    s.Get(kAssetPattern, [](const Request& req, Response& res) {
        const Asset* asset = findAsset(req.path);
        if (asset == nullptr) {
            refuse(res, 404, "there is no " + req.path);
            return;
        }
        res.set_content(asset->data.data(), asset->data.size(), std::string(asset->type).c_str());
    });

    s.Get("/api/state", api([this](const Request&) { return queue_.call([this] { return window_.state(); }); }));
    s.Get("/api/pages", api([this](const Request&) {
              json pages = json::array();
              const int count = boxes_.pageCount();
              for (int page = 0; page < count; ++page) {
                  PageBoxes b;
                  int rotation = 0;
                  if (!boxes_.get(page, b, &rotation)) break;
                  json entry = {{"media", app::boxJson(b.media)}, {"crop", app::boxJson(b.crop)}, {"rotation", rotation}};
                  if (!b.problem.empty()) entry["problem"] = b.problem;
                  pages.push_back(std::move(entry));
              }
              return json{{"pages", pages}};
          }));
    s.Get("/api/menubar", api([this](const Request&) { return queue_.call([this] { return window_.menuBar(); }); }));
    s.Get(R"(/api/menus/([a-z0-9.]{1,48}))", api([this](const Request& req) {
              const std::string id = req.matches[1];
              const int page =
                  req.has_param("page") ? pageFrom(req.get_param_value("page"), boxes_.pageCount()) : 0;
              return queue_.call([&] { return window_.menu(id, page); });
          }));
    s.Post("/api/pick", api([this](const Request& req) {
               const json body = bodyOf(req);
               const std::string item = field<std::string>(body, "item", "");
               const int page = pageFrom(body.value("page", json()), boxes_.pageCount());
               return queue_.call([&] { return window_.pick(item, page); });
           }));
    s.Post("/api/undo", api([this](const Request& req) {
               bodyOf(req);
               return queue_.call([this] { return window_.undo(); });
           }));
    s.Post("/api/redo", api([this](const Request& req) {
               bodyOf(req);
               return queue_.call([this] { return window_.redo(); });
           }));
    s.Post("/api/save", api([this](const Request& req) {
               bodyOf(req);
               return queue_.call([this] { return window_.save(); });
           }));
    s.Post("/api/saveas", api([this](const Request& req) {
               const json body = bodyOf(req);
               const std::string name = field<std::string>(body, "name", "");
               const bool replace = field<bool>(body, "replace", false);
               return queue_.call([&] { return window_.saveAs(name, replace); });
           }));
    s.Post("/api/close", api([this](const Request& req) {
               const bool discard = field<bool>(bodyOf(req), "discard", false);
               json answer = queue_.call([&] {
                   if (window_.modified() && !discard)
                       throw ApiError(409, "there are changes not saved", {{"modified", true}});
                   return json{{"closed", true}};
               });
               // The answer still goes out: stopping ends the listening only.
               if (onClose) onClose();
               return answer;
           }));

    auto draw = [this](RenderWorker& worker, bool drawsAhead) {
        return [this, &worker, drawsAhead](const Request& req, Response& res) {
            try {
                const int page = pageFrom(std::string(req.matches[1]), boxes_.pageCount());
                PageBoxes b;
                int rotation = 0;
                if (!boxes_.get(page, b, &rotation))
                    throw ApiError(404, noSuchPage(std::to_string(page + 1), boxes_.pageCount()));
                // Boxes the viewer cannot read are not drawn: what is wrong is said.
                if (!b.problem.empty()) throw ApiError(422, b.problem, {{"page", page + 1}});
                double scale = 96.0 / 72.0;
                if (req.has_param("scale")) {
                    const std::string text = req.get_param_value("scale");
                    char* end = nullptr;
                    scale = std::strtod(text.c_str(), &end);
                    if (text.empty() || *end != '\0' || !std::isfinite(scale) || scale < 0.001 || scale > 64)
                        throw ApiError(400, "the scale must be a number of pixels a point, from 0.001 to 64");
                }
                const bool media = req.get_param_value("media") == "1";
                vorn::pdf::RenderRequest request{page, b.media, b.crop, scale, media};
                // A tile of a picture too large to draw whole: x, y, w and
                // h, in the picture's pixels from its top left.
                const char* tileParts[] = {"x", "y", "w", "h"};
                int* tile[] = {&request.tileX, &request.tileY, &request.tileWidth, &request.tileHeight};
                const bool tiled = req.has_param("x") || req.has_param("y") || req.has_param("w") || req.has_param("h");
                for (int k = 0; k < 4 && tiled; ++k) {
                    const std::string text = req.get_param_value(tileParts[k]);
                    const bool digits = !text.empty() && text.size() <= 9 &&
                                        text.find_first_not_of("0123456789") == std::string::npos;
                    const int value = digits ? std::stoi(text) : -1;
                    if (value < 0 || (k >= 2 && value == 0))
                        throw ApiError(400, "a part of a page is x, y, w and h, in whole pixels, w and h not 0");
                    *tile[k] = value;
                }
                // What the picture is for: the strip's, the page on screen,
                // or a page the browser draws ahead (ahead=1), which gives
                // way to the page on screen.
                PictureUse use = PictureUse::kThumbnail;
                if (drawsAhead) use = req.get_param_value("ahead") == "1" ? PictureUse::kAhead : PictureUse::kOnScreen;
                // A browser that gives up on a picture closes the request's
                // connection: then it is not drawn, or no further.
                const BrowserWaiting browser(req.local_addr, req.local_port, req.remote_addr, req.remote_port);
                const RenderResult drawn = worker.render(request, use, [&browser] { return browser(); });
                if (drawn.abandoned) {
                    refuse(res, 503, drawn.message);
                    return;
                }
                if (!drawn.page) throw ApiError(422, drawn.message, {{"page", page + 1}});
                res.set_content(drawn.page->png, "image/png");
                res.set_header("X-Vorn-Page", std::to_string(page + 1));
                res.set_header("X-Vorn-Media-Box", app::boxSides(b.media));
                res.set_header("X-Vorn-Crop-Box", app::boxSides(b.crop));
                res.set_header("X-Vorn-Rotation", std::to_string(rotation));
                // A tile's pages beside are not drawn ahead: the browser
                // asks for their own pictures.
                if (!drawsAhead || tiled) return;
                // The next page first: it is the one most often turned to.
                for (int next : {page + 1, page - 1}) {
                    PageBoxes nb;
                    if (boxes_.get(next, nb) && nb.problem.empty())
                        worker.renderAhead({next, nb.media, nb.crop, scale, media});
                }
            } catch (const ApiError& error) {
                json answer = error.extra;
                answer["error"] = error.what();
                reply(res, error.status, answer);
            }
        };
    };
    // Digits of any number: pageFrom tells a page past the last.
    s.Get(R"(/page/(\d+)\.png)", draw(pages_, true));
    s.Get(R"(/thumbnail/(\d+)\.png)", draw(thumbnails_, false));
}

// Only in the header that the viewer's page sends with every request, its
// pictures' too: never in an address, which ends up in logs and history.
bool ViewServer::tokenGiven(const httplib::Request& req) const {
    return sameSecret(req.get_header_value("X-Vorn-Token"), token_);
}

}  // namespace vorn::app::view
