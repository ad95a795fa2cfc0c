/*
 * Runs HTTP(S) exchanges on libcurl's multi interface and turns each outcome into a Result.
 * Session::perform() checks the time-out and headers, takes the kept Handles or makes new ones,
 * and hands the request to Handles::run(), which calls exchange() once for each hop and decides
 * itself whether to follow a redirect. exchange() sets up an easy handle and loops over perform,
 * poll and its own time-out and interrupt checks. The libcurl callbacks report to that loop
 * through a Transfer on its stack, so it needs no lock. The handles go back to the session after
 * run() returns, and with them the open connections.
 */
#include "core/http/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/util/urlencode.h"

namespace varnex {
const char* core_version();
}

namespace varnex::http {

namespace {

using Clock = std::chrono::steady_clock;

// Redirects followed for one request. Hops 0 to 29 may each follow one, so a redirect in reply to
// the 31st exchange (hop 30) is the one that fails.
constexpr int kMaxRedirects = 30;
constexpr auto kInterruptPoll = std::chrono::milliseconds(100);

// curl_global_init() must run before other libcurl calls; call_once makes overlapping first calls
// wait until it has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool has_control(std::string_view s) {
    // The length 3 is given because the third character is NUL, where a plain string literal would
    // be taken to end.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// An empty variable counts as unset. The pointer refers to the environment's own text, not to a
// copy.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// State of one request/reply on the wire, shared with the libcurl callbacks.
struct Transfer {
    std::string body;
    Clock::time_point last_activity = Clock::now();
    bool connected = false;  // the connection is ready; waits are now on the server
    bool out_of_memory = false;
    curl_off_t uploaded = 0, downloaded = 0;
    const char* extra_ca = nullptr;
    std::string ca_error;
};

// Appends reply data, already decoded when gzip was accepted. An exception must not pass through
// libcurl's C code, so a failed allocation becomes a flag and a return of 0; a count other than
// the one offered makes libcurl stop with an error.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        t->body.append(data, n);
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
    t->last_activity = Clock::now();
    return n;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * count;
}

// libcurl calls this once the connection is ready and before it sends the request. Restarting the
// idle span here keeps the time spent connecting out of the first wait for the server.
int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl also calls this while nothing moves, so only a changed count is activity. This is
    // what keeps a long upload, which calls neither on_write() nor on_header(), from timing out.
    if (dlnow != t->downloaded || ulnow != t->uploaded) {
        t->downloaded = dlnow;
        t->uploaded = ulnow;
        t->last_activity = Clock::now();
    }
    return 0;
}

// Adds the certificates of the extra CA bundle to the trust store that libcurl
// has already filled with the system's.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* t = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_load_file(store, t->extra_ca) != 1) {
        ERR_clear_error();
        t->ca_error = std::string("CA bundle named by VARNEX_CA_BUNDLE cannot be read: ") + t->extra_ca;
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part that is missing and one that cannot be read both come back as an empty string. libcurl
// allocates the text, so it is copied and given back with curl_free().
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* v = nullptr;
    if (curl_url_get(u, part, &v, flags) != CURLUE_OK || !v) return {};
    std::string out(v);
    curl_free(v);
    return out;
}

// Checks that `url` is an absolute http(s) URL; the reason when it is not.
std::optional<std::string> url_problem(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::string("out of memory");
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        return "Invalid URL '" + url + "': " + curl_url_strerror(rc);
    }
    const std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") {
        return "Unsupported URL scheme '" + scheme + "' in '" + url + "'";
    }
    return std::nullopt;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Walks the parameters after each ';' and returns the first one named charset, in whatever case
// the name is written. For text/html; charset="utf-8" pos is 9, the trimmed parameter is
// charset="utf-8" and the result is utf-8.
std::string charset_of(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
            std::string_view value = trim(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(trim(value));
        }
        // next counts from rest, which starts at pos + 1. In "a;b;c" pos is 1 and next is 1, so
        // the following ';' is at 3.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

bool is_json_type(std::string_view content_type) {
    const std::string media = lower(trim(content_type.substr(0, content_type.find(';'))));
    return media == "application/json" || (media.size() > 5 && media.ends_with("+json"));
}

std::optional<Origin> origin_of(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // An https URL without a port and one with :443 both give port 443, so they compare as the
    // same origin.
    Origin o{lower(url_part(u.get(), CURLUPART_SCHEME)), lower(url_part(u.get(), CURLUPART_HOST)),
             url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if (o.scheme.empty() || o.host.empty()) return std::nullopt;
    return o;
}

// One multi handle, which keeps the connection cache. Each exchange runs on
// an easy handle of its own, made for it and cleaned up after it: an easy
// handle reused after some replies (one whose first header line is folded)
// could be left pointing at freed memory inside libcurl. Connections stay
// in the multi handle's cache, so they are reused all the same.
struct Handles {
    CURLM* multi = curl_multi_init();

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (multi) curl_multi_cleanup(multi);
    }
    bool valid() const { return multi != nullptr; }

    // One request and its reply, without following a redirect. On a reply,
    // `location` receives the redirect target libcurl resolved, if any.
    Result exchange(const Request& req, Method method, const std::string& url, const std::vector<Header>& headers,
                    const std::string& body, std::string& location);

    Result run(const Request& req);
};

// The mutex guards only the hand-over of the kept handles: an exchange runs
// without any lock held, so the caller's `interrupted` check may call into
// Python. A call that finds the kept handles in use (another thread, or a
// signal handler on this one) runs on handles of its own, which replace the
// kept ones only when none are kept.
struct Session::Impl {
    std::mutex mutex;
    std::unique_ptr<Handles> idle;

    std::unique_ptr<Handles> take() {
        std::lock_guard lock(mutex);
        return std::move(idle);
    }
    // When a set is already kept, the second one is dropped with its connections. Closing them can
    // take time, which must not hold up another call waiting for the mutex.
    void give_back(std::unique_ptr<Handles> h) {
        std::unique_lock lock(mutex);
        if (!idle) {
            idle = std::move(h);
            return;
        }
        lock.unlock();  // `h` is released here, outside the lock
    }
};

Result Handles::exchange(const Request& req, Method method, const std::string& url,
                         const std::vector<Header>& headers, const std::string& body, std::string& location) {
    Result r;
    Transfer t;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Slist list;
    struct EasyDeleter {
        void operator()(CURL* e) const { curl_easy_cleanup(e); }
    };
    // Declared after the buffers it points at, so it is cleaned up first.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        r.error = "Cannot set up the HTTP client";
        return r;
    }
    CURL* e = easy.get();

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // run() follows redirects itself, because it must compare the origins before anything is sent
    // to the new address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    static const std::string agent = std::string("varnex/") + core_version();
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (req.timeout) {
        // Rounded up and held to at least 1, since 0 would select libcurl's own default: 0.0004 s
        // gives 0.4, then 1 ms. The upper bound is the largest 32-bit signed value, so the cast
        // fits a long of either size.
        const double ms = std::ceil(*req.timeout * 1000.0);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::clamp(ms, 1.0, 2147483647.0)));
    }

    switch (method) {
        case Method::Head:
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // The explicit size lets the body hold NUL bytes. libcurl keeps only the pointer to
            // the data, so body must stay unchanged until the transfer is over.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
            break;
        case Method::Get:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
    }
    if (req.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

    // Appends one line to the list. On failure the old list still belongs to list and is freed by
    // it. On success the returned head is usually the same pointer, so release() must come before
    // reset(), which would otherwise free the list just extended.
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        list.release();
        list.reset(next);
    };
    for (const auto& h : headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    add("Expect:");  // no 100-continue round trip before a body
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    if (const char* bundle = env("CURL_CA_BUNDLE") ? env("CURL_CA_BUNDLE") : env("SSL_CERT_FILE")) {
        curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
    }
    if (const char* extra = env("VARNEX_CA_BUNDLE")) {
        t.extra_ca = extra;
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
        // A cached trust store would keep certificates from an earlier setting.
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    if (CURLMcode mc = curl_multi_add_handle(multi, e); mc != CURLM_OK) {
        r.error = curl_multi_strerror(mc);
        return r;
    }

    const bool bounded = req.timeout.has_value();
    const std::chrono::duration<double> limit(bounded ? *req.timeout : 0.0);
    CURLcode rc = CURLE_OK;
    bool done = false, timed_out = false, interrupted = false;
    Clock::time_point last_poll = Clock::now();
    // Each round lets libcurl work, looks for the end of the transfer, checks the idle limit and
    // the interrupt request, and then sleeps until a socket is ready or the next check is due.
    while (true) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
            r.error = curl_multi_strerror(mc);
            break;
        }
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
                done = true;
                rc = m->data.result;
            }
        }
        // Tested before the idle limit, so a finished exchange is not reported as a time-out.
        if (done) break;

        const auto now = Clock::now();
        auto wait = std::chrono::milliseconds(1000);
        // Until the connection is ready CURLOPT_CONNECTTIMEOUT_MS does the timing. After that the
        // limit applies to silence, not to the whole exchange.
        if (bounded && t.connected) {
            const auto idle = now - t.last_activity;
            if (idle >= limit) {
                timed_out = true;
                break;
            }
            // With a time-out of 2.5 s and activity 2.2 s ago, the wait is 300 ms instead of 1000.
            const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(limit - idle);
            wait = std::min(wait, std::max(left_ms, std::chrono::milliseconds(1)));
        }
        if (req.interrupted) {
            if (now - last_poll >= kInterruptPoll) {
                last_poll = now;
                if (req.interrupted()) {
                    interrupted = true;
                    break;
                }
            }
            // If the last check was 30 ms ago, the wait is at most 70 ms, so a silent server does
            // not delay the next check.
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(kInterruptPoll - (now - last_poll)));
        }
        if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
            mc != CURLM_OK) {
            r.error = curl_multi_strerror(mc);
            break;
        }
    }
    curl_multi_remove_handle(multi, e);

    if (interrupted) {
        r.outcome = Outcome::Interrupted;
        return r;
    }
    if (timed_out || (done && rc == CURLE_OPERATION_TIMEDOUT)) {
        r.outcome = Outcome::Timeout;
        return r;
    }
    if (!done) return r;  // the multi interface failed; r.error says how
    if (rc != CURLE_OK) {
        // A callback that stopped the transfer knows the cause better than rc does, so its record
        // comes first.
        if (t.out_of_memory) {
            r.error = "out of memory while reading the reply";
        } else if (!t.ca_error.empty()) {
            r.error = t.ca_error;
        } else {
            r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        }
        return r;
    }

    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
    if (r.status < 100 || r.status > 999) {
        // libcurl passes some garbled status lines as a status of -1.
        r.status = 0;
        r.error = "The server's answer has no valid HTTP status line";
        return r;
    }
    r.outcome = Outcome::Reply;
    char* ct = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.content_type = ct;
    char* eff = nullptr;
    r.url = curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff ? eff : url;
    char* loc = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) location = loc;
    r.body = std::move(t.body);
    return r;
}

// Repeats exchange() until a reply is not to be followed, changing its own copies of method, URL,
// headers and body on the way; the caller's request stays as given.
Result Handles::run(const Request& req) {
    Method method = req.method;
    std::string url = urlencode::escape_url(req.url);
    std::vector<Header> headers = req.headers;
    std::string body = method == Method::Post ? req.body : std::string();

    for (int hop = 0;; ++hop) {
        if (auto problem = url_problem(url)) {
            Result r;
            r.error = *problem;
            r.invalid_request = true;
            return r;
        }
        std::string location;
        Result r = exchange(req, method, url, headers, body, location);
        if (r.outcome != Outcome::Reply || !req.follow_redirects || method == Method::Head ||
            !is_redirect(r.status) || location.empty()) {
            return r;
        }
        if (hop >= kMaxRedirects) {
            Result f;
            f.error = "Exceeded " + std::to_string(kMaxRedirects) + " redirects";
            return f;
        }
        std::string next = urlencode::escape_url(location);
        const auto from = origin_of(url);
        const auto to = origin_of(next);
        if (!from || !to || *from != *to) {
            Result f;
            f.error = "Redirect to another origin not followed: " + next;
            return f;
        }
        // 301/302 turn a POST into a GET and 303 turns anything but HEAD into
        // one; only 307 and 308 resend the body.
        if (r.status != 307 && r.status != 308) {
            method = Method::Get;
            body.clear();
            // The body is gone, so the header describing it must go too: a POST with JSON answered
            // by 302 goes on as a GET with neither.
            std::erase_if(headers, [](const Header& h) { return lower(h.name) == "content-type"; });
        }
        url = std::move(next);
    }
}

Session::Session() : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;

Result Session::perform(const Request& request) noexcept {
    try {
        Result r;
        // Written as a negation so that NaN, which is not greater than anything, is refused
        // together with zero, negative and infinite values.
        if (request.timeout && !(*request.timeout > 0.0 && std::isfinite(*request.timeout))) {
            r.error = "The time-out must be a positive number of seconds";
            r.invalid_request = true;
            return r;
        }
        for (const auto& h : request.headers) {
            // These checks keep each header to one line and intact: CR or LF would start another
            // line, and a ':' or ';' in the name would clash with the "Name: value" and "Name;"
            // forms that exchange() builds.
            if (h.name.empty() || has_control(h.name) || has_control(h.value) ||
                h.name.find_first_of(":; \t") != std::string::npos) {
                r.error = "Invalid header '" + h.name + "': names may not be empty or hold ':', ';' or blanks, and neither names nor values may hold CR, LF or NUL";
                r.invalid_request = true;
                return r;
            }
        }
        global_init();
        std::unique_ptr<Handles> h = impl_->take();
        if (!h) h = std::make_unique<Handles>();
        if (!h->valid()) {
            r.error = "Cannot set up the HTTP client";
            return r;
        }
        r = h->run(request);
        // Also reached after a failed or interrupted exchange, so the connection cache is kept. An
        // exception skips this line, and the handles are destroyed instead.
        impl_->give_back(std::move(h));
        return r;
    } catch (const std::bad_alloc&) {
        Result r;
        r.error = "out of memory";
        return r;
    } catch (...) {
        Result r;
        r.error = "unexpected failure in the HTTP client";
        return r;
    }
}

}  // namespace varnex::http
