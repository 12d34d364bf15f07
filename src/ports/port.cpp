// The port model: port objects and their records, reading port
// descriptions, `open`, `close`, `query`, `read-io`, `write-io`,
// `get-modes`, `set-modes`, and the series natives (first, pick, length?,
// insert, copy) on ports.
//
// Records live in collector memory; the set of live record addresses sits
// in malloc memory, which the collector does not scan, so it keeps nothing
// alive and only serves to refuse __sys integers that name no record.
#include "ports/ports.h"
#include "ports/net.h"
#include "ports/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <gc/gc.h>

#include "core/handles.h"
#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "natives/series_util.h"
#include "text/mold.h"

namespace tv {

Value query_file(const Value& v);

namespace {

// Allocated on first use and never destroyed, so the set is still there when a finaliser runs
// late.
std::unordered_set<PortRecord*>& live_records() {
    static auto* set = new std::unordered_set<PortRecord*>;
    return *set;
}

// Runs when a port record becomes unreachable: its descriptors go back to
// the OS. Only descriptors are touched here, never the evaluator.
void finalise_port(void* obj) {
    auto* r = static_cast<PortRecord*>(obj);
    // The record leaves the set first, so port_record refuses any __sys integer that still names
    // this address.
    live_records().erase(r);
    if (r->fd >= 0) ::close(r->fd);
    if (r->socket >= 0) ::close(r->socket);
    // Setting both to -1 stops anything from closing these descriptor numbers again after the OS
    // hands them out anew.
    r->fd = r->socket = -1;
}

// The one place ports are handed to the collector's finalisation.
void register_port_finaliser(PortRecord* r) {
    register_finaliser(r, finalise_port);
}

// Interns the spelling as given; field_value, unlike this, passes the symbol through sym_canon
// before looking it up.
uint32_t sym_of(const char* name) { return intern(name); }

Value word(const char* name) { return make_word(T_WORD, name); }

// make_port adds every one of these to each record-backed port object with a none value, in this
// order.
const char* const k_port_fields[] = {
    "scheme",        "host",          "port-id",        "user",          "pass",
    "target",        "path",          "proxy",          "access",        "allow",
    "buffer-size",   "limit",         "handler",        "status",        "size",
    "date",          "url",           "sub-port",       "locals",        "state",
    "timeout",       "local-ip",      "local-service",  "remote-service", "last-remote-service",
    "direction",     "key",           "strength",       "algorithm",     "block-chaining",
    "init-vector",   "padding",       "async-modes",    "remote-ip",     "local-port",
    "remote-port",   "backlog",       "device",         "speed",         "data-bits",
    "parity",        "stop-bits",     "rts-cts",        "user-data",     "awake",
};
// With self, __port, __kind and __sys added, the 45 names make 49 entries, which fits the 56 slots
// make_port requests.
static_assert(sizeof(k_port_fields) / sizeof(k_port_fields[0]) == 45);

// Any kind other than tcp, udp or file is spelled "console", matching how make_port folds
// out-of-range kinds.
const char* kind_word(int kind) {
    switch (kind) {
        case PK_TCP: return "tcp";
        case PK_UDP: return "udp";
        case PK_FILE: return "file";
        default: return "console";
    }
}

// Each make_port_state call takes the next count, so the first misc integers are 172, 176, 180 and
// so on.
int64_t g_state_count = 0;

// A value that is not an object, or a field that is not found, gives none rather than an error.
Value field_value(const Value& obj, const char* name) {
    if (obj.type != T_OBJECT) return make_none();
    int32_t i = context_find(obj.obj.ctx, sym_canon(intern(name)));
    return i >= 0 ? obj.obj.ctx->values[i] : make_none();
}

// The new context lives under g_current with room for 16 entries. self is bound before the given
// fields, which are added in list order.
Value plain_object(std::initializer_list<std::pair<const char*, Value>> fields) {
    Context* c = context_new(g_current, 16);
    Value obj = make_object(c);
    context_add(c, sym::self, obj);
    for (auto& f : fields) context_add(c, sym_of(f.first), f.second);
    return obj;
}

}  // namespace

// A port object is accepted only if three checks pass. Its __sys integer must be the address of a
// record still in the live set, and its __kind word must match the record's kind, compared without
// regard to case. A forged, stale or retagged object gives nullptr.
PortRecord* port_record(const Value& port) {
    if (!is_port_object(port)) return nullptr;
    Value sys = field_value(port, "__sys");
    if (sys.type != T_INTEGER) return nullptr;
    // The integer is only compared against the live set here, never dereferenced, until the set
    // confirms it.
    auto* r = reinterpret_cast<PortRecord*>(uintptr_t(sys.i));
    if (!live_records().count(r)) return nullptr;
    Value kind = field_value(port, "__kind");
    if (!is_word_type(kind.type) || strcasecmp(sym_name(kind.word.sym), kind_word(r->kind))) return nullptr;
    return r;
}

Value port_field(const Value& port, const char* name) { return field_value(port, name); }

// A value that is not an object is ignored without an error.
void set_port_field(const Value& port, const char* name, const Value& v) {
    if (port.type == T_OBJECT) context_set(port.obj.ctx, sym_of(name), v);
}

// The record is registered as live and given its finaliser before the object exists. Record and
// object then point at each other: __sys holds the record's address and r->object holds the
// object. A kind outside tcp..console becomes console.
Value make_port(int kind, PortRecord** out) {
    if (kind < PK_TCP || kind > PK_CONSOLE) kind = PK_CONSOLE;
    auto* r = gc_new<PortRecord>();
    r->kind = uint8_t(kind);
    r->socket = -1;
    r->fd = -1;
    r->timeout = 3000;
    live_records().insert(r);
    register_port_finaliser(r);
    // 56 slots hold self, the 45 named fields and the three hidden __ fields.
    Context* c = context_new(g_current, 56);
    Value obj = make_object(c);
    context_add(c, sym::self, obj);
    for (const char* f : k_port_fields) context_add(c, sym_of(f), make_none());
    context_set(c, sym_of("scheme"), word(kind_word(kind)));
    context_set(c, sym_of("rts-cts"), make_logic(true));
    context_add(c, sym_of("__port"), make_logic(true));
    context_add(c, sym_of("__kind"), word(kind_word(kind)));
    context_add(c, sym_of("__sys"), make_integer(int64_t(reinterpret_cast<uintptr_t>(r))));
    r->object = obj;
    *out = r;
    return obj;
}

// Builds the state object kept on a port. misc holds a running integer, then the mode bits, then
// the path. tail and num are 1 only when in_buffer is a non-empty string; an empty string or any
// other type gives 0 for both.
Value make_port_state(int64_t flags, const Value& mode_bits, const Value& path, const Value& in_buffer,
                      const char* with, int64_t func) {
    Value misc = make_block(4);
    series_append_value(misc.ser.s, make_integer(172 + 4 * g_state_count++));
    series_append_value(misc.ser.s, mode_bits);
    series_append_value(misc.ser.s, path);
    bool loaded = in_buffer.type == T_STRING && series_len(in_buffer) > 0;
    return plain_object({{"flags", make_integer(flags)},
                         {"misc", misc},
                         {"tail", make_integer(loaded ? 1 : 0)},
                         {"num", make_integer(loaded ? 1 : 0)},
                         {"with", make_string(with)},
                         {"custom", make_none()},
                         {"index", make_integer(0)},
                         {"func", make_integer(func)},
                         {"fpos", make_integer(0)},
                         {"inBuffer", in_buffer},
                         {"outBuffer", make_none()}});
}

// A buffer with no series is left as it is, and nothing is written.
void append_to_buffer(Value& buffer, const char* p, size_t n) {
    if (!buffer.ser.s) return;
    series_append_bytes(buffer.ser.s, p, n);
}

// A closed port gives none. tcp and udp both take the default socket branch.
Value port_deliver(PortRecord* r, int64_t part, bool force_binary) {
    if (r->closed) return make_none();
    switch (r->kind) {
        case PK_FILE: return file_port_deliver(r, part, force_binary);
        case PK_CONSOLE: return console_deliver(r, force_binary);
        default: return socket_deliver(r, part, force_binary);
    }
}

// The limit cuts the bytes before any line end is added. For example, limit 3 on "hello" with
// lines sends "hel" followed by CRLF. Empty data, or data already ending in "\n", gets no CRLF.
void port_send(PortRecord* r, const Value& port, const Value& data, bool with_lines, int64_t limit) {
    if (r->closed) return;
    std::string bytes = value_bytes(data);
    if (limit >= 0 && size_t(limit) < bytes.size()) bytes.resize(size_t(limit));
    if (with_lines && !bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
    switch (r->kind) {
        case PK_FILE: file_port_write(r, bytes.data(), bytes.size()); break;
        case PK_CONSOLE: console_write(bytes.data(), bytes.size()); break;
        default: socket_send(r, bytes.data(), bytes.size()); break;
    }
}

// Returns 0 without touching the buffer when the port is closed, the length is not positive, or
// the buffer is neither string nor binary. Otherwise the kind's handler gives the count.
int64_t port_read_io(PortRecord* r, Value& buffer, int64_t length) {
    if (r->closed || length <= 0) return 0;
    if (buffer.type != T_STRING && buffer.type != T_BINARY) return 0;
    switch (r->kind) {
        case PK_FILE: return file_port_read_io(r, buffer, length);
        case PK_CONSOLE: return console_read_io(buffer, length);
        default: return socket_read_io(r, buffer, length);
    }
}

// After this, port_deliver, port_send and port_read_io return at once because closed is set. The
// state object's flags become 1024 only when state is already an object.
void port_close(PortRecord* r) {
    if (r->kind == PK_FILE) file_port_close(r);
    if (r->socket >= 0) ::close(r->socket);
    r->socket = -1;
    r->listening = r->connected = false;
    r->closed = true;
    r->buffer = nullptr;
    r->buf_len = r->buf_cap = 0;
    Value state = port_field(r->object, "state");
    if (state.type == T_OBJECT) context_set(state.obj.ctx, sym_of("flags"), make_integer(1024));
}

// ---- port descriptions ------------------------------------------------------

namespace {

// port_given is set only for a port number of 1 or more. host_given is set only when a block or
// object supplied host; a url never sets it.
struct PortSpec {
    std::string scheme, host, user, pass, path, target;
    int64_t port_id = 0;
    bool port_given = false, host_given = false;
};

std::string spelling(const Value& v) { return sym_name(v.word.sym); }

void parse_url(const std::string& t, PortSpec* s) {
    size_t at = t.find("://");
    std::string rest = t;
    if (at != std::string::npos && at < 16) {
        s->scheme = t.substr(0, at);
        rest = t.substr(at + 3);
    }
    size_t slash = rest.find('/');
    std::string auth = slash == std::string::npos ? rest : rest.substr(0, slash);
    if (slash != std::string::npos) s->path = rest.substr(slash);
    size_t amp = auth.rfind('@');
    if (amp != std::string::npos) {
        std::string up = auth.substr(0, amp);
        auth = auth.substr(amp + 1);
        size_t colon = up.find(':');
        s->user = up.substr(0, colon);
        if (colon != std::string::npos) s->pass = up.substr(colon + 1);
    }
    size_t colon = auth.find(':');
    s->host = auth.substr(0, colon);
    if (colon != std::string::npos) {
        s->port_id = std::atoll(auth.c_str() + colon + 1);
        s->port_given = s->port_id >= 1;
    }
}

// Only these names with these value types are taken, and any other pair is ignored. A target with
// no scheme yet sets the scheme to file, so a scheme: that comes after target still replaces it.
void match_field(const std::string& name, const Value& v, PortSpec* s) {
    bool text = v.type == T_STRING || v.type == T_FILE;
    if (name == "scheme" && (v.type == T_WORD || v.type == T_LIT_WORD)) {
        s->scheme = spelling(v);
    } else if (name == "host" && (v.type == T_WORD || v.type == T_LIT_WORD || text)) {
        s->host = text ? name_text(v) : spelling(v);
        s->host_given = true;
    } else if (name == "port-id" && v.type == T_INTEGER) {
        s->port_id = v.i;
        s->port_given = v.i >= 1;
    } else if (text && (name == "user" || name == "pass" || name == "path" || name == "target")) {
        std::string t = name_text(v);
        if (name == "user") s->user = t;
        else if (name == "pass") s->pass = t;
        else if (name == "path") s->path = t;
        else {
            s->target = t;
            if (s->scheme.empty()) s->scheme = "file";
        }
    }
}

// Only set-words start a field, and everything else is skipped. The value is the result of
// evaluating the expression that follows, so computed values work. A set-word at the very end is
// dropped.
void parse_block(const Value& blk, PortSpec* s) {
    Series* ser = blk.ser.s;
    if (!ser) return;
    Cursor c{ser, blk.index < 0 ? 0 : blk.index, false, 0};
    CursorScope scope(c);
    while (c.i < ser->tail) {
        Value e = ser->values[c.i];
        if (e.type != T_SET_WORD) {
            c.i++;
            continue;
        }
        c.i++;
        if (c.i >= ser->tail) break;
        Value v = eval_expression(c);
        std::string name = spelling(e);
        match_field(name, v, s);
    }
}

// Reads only these seven fields. Without all_fields, path is ignored and host is used only when it
// is a string.
void parse_object(const Value& obj, PortSpec* s, bool all_fields) {
    for (const char* f : {"scheme", "host", "port-id", "user", "pass", "path", "target"}) {
        int32_t i = context_find(obj.obj.ctx, sym_canon(intern(f)));
        if (i < 0) continue;
        Value v = obj.obj.ctx->values[i];
        if (!std::strcmp(f, "path") && !all_fields) continue;
        if (!std::strcmp(f, "host") && v.type != T_STRING && !all_fields) continue;
        match_field(f, v, s);
    }
}

// When no scheme was found, a host or port number makes it tcp; otherwise it is file. Setting
// T2_SPEC_DEBUG prints the parsed fields, with the port narrowed to int.
PortSpec parse_spec(const Value& spec, bool for_conversion) {
    PortSpec s;
    if (spec.type == T_URL) parse_url(name_text(spec), &s);
    else if (spec.type == T_BLOCK) parse_block(spec, &s);
    else if (spec.type == T_OBJECT) parse_object(spec, &s, for_conversion);
    if (s.scheme.empty()) s.scheme = s.host_given || !s.host.empty() || s.port_given ? "tcp" : "file";
    if (std::getenv("T2_SPEC_DEBUG"))
        std::fprintf(stderr, "[port] scheme=%s host=%s port=%d path='%s' target='%s'\n", s.scheme.c_str(),
                     s.host.c_str(), int(s.port_id), s.path.c_str(), s.target.c_str());
    return s;
}

// Scheme names are compared without regard to case.
bool scheme_is(const PortSpec& s, const char* name) { return !strcasecmp(s.scheme.c_str(), name); }

// Given for a scheme that is not recognised, or for an unsupported spec type. It has no record, so
// port_record rejects it.
Value fallback_object() {
    return plain_object({{"feel", make_none()}, {"spec", make_none()}, {"state", make_none()}, {"data", make_none()}});
}

Value file_value(const std::string& t) {
    Value f = make_string_n(t.data(), t.size());
    f.type = T_FILE;
    return f;
}

// Has __port but no __sys or __kind, so port_record returns nullptr. close only clears its state,
// and insert raises an error.
Value sound_port(const Value& url) {
    return plain_object({{"scheme", word("sound")}, {"host", make_none()},  {"port-id", make_none()},
                         {"user", make_none()},     {"pass", make_none()},  {"target", make_none()},
                         {"path", make_none()},     {"url", url},           {"data", make_none()},
                         {"state", make_none()},    {"size", make_none()},  {"status", make_none()},
                         {"__port", make_logic(true)}, {"locals", make_none()}});
}

// A block whose first scheme: set-word names smtp or esmtp.
bool is_mail_spec(const Value& blk) {
    Series* s = blk.ser.s;
    if (!s) return false;
    // Stopping at i + 1 < tail means a scheme: in last place is never read. Only the first scheme:
    // decides, and a value that is not a word gives false.
    for (int32_t i = blk.index < 0 ? 0 : blk.index; i + 1 < s->tail; i++) {
        const Value& e = s->values[i];
        if (e.type == T_SET_WORD && !strcasecmp(sym_name(e.word.sym), "scheme")) {
            const Value& v = s->values[i + 1];
            if (v.type != T_WORD && v.type != T_LIT_WORD) return false;
            std::string n = sym_name(v.word.sym);
            return !strcasecmp(n.c_str(), "smtp") || !strcasecmp(n.c_str(), "esmtp");
        }
    }
    return false;
}

// Each step reads a field of the previous value. A missing step yields none, and every later step
// on none also stays none.
Value system_path(std::initializer_list<const char*> names) {
    Value* sys = chain_find(g_global, sym::system);
    Value v = sys ? *sys : make_none();
    for (const char* n : names) v = field_value(v, n);
    return v;
}

// Takes the values right after each set-word as they stand, without evaluating them. Missing
// fields come from the system settings. host is tried at schemes/default/host, then network/smtp.
// port-id comes from schemes/esmtp/port-id when that is an integer, else it is 25. Empty strings
// for host, user or pass become none.
Value mail_port(const Value& blk) {
    Value scheme = word("esmtp"), host = make_none(), port_id = make_none(), user = make_none(), pass = make_none();
    Series* s = blk.ser.s;
    for (int32_t i = blk.index < 0 ? 0 : blk.index; i + 1 < s->tail; i++) {
        const Value& e = s->values[i];
        if (e.type != T_SET_WORD) continue;
        std::string n = sym_name(e.word.sym);
        Value v = s->values[i + 1];
        if (!strcasecmp(n.c_str(), "scheme")) scheme = make_word(T_WORD, sym_name(v.word.sym));
        else if (!strcasecmp(n.c_str(), "host")) host = v;
        else if (!strcasecmp(n.c_str(), "port-id")) port_id = v;
        else if (!strcasecmp(n.c_str(), "user")) user = v;
        else if (!strcasecmp(n.c_str(), "pass")) pass = v;
    }
    auto empty_none = [](Value v) { return is_string_type(v.type) && series_len(v) == 0 ? make_none() : v; };
    if (host.type == T_NONE) host = system_path({"schemes", "default", "host"});
    if (host.type == T_NONE) host = system_path({"network", "smtp"});
    if (port_id.type == T_NONE) {
        Value p = system_path({"schemes", "esmtp", "port-id"});
        port_id = p.type == T_INTEGER ? p : make_integer(25);
    }
    if (user.type == T_NONE) user = system_path({"schemes", "esmtp", "user"});
    if (pass.type == T_NONE) pass = system_path({"schemes", "esmtp", "pass"});
    return plain_object({{"scheme", scheme},           {"host", empty_none(host)}, {"port-id", port_id},
                         {"user", empty_none(user)},   {"pass", empty_none(pass)}, {"data", make_none()},
                         {"state", make_none()},       {"__port", make_logic(true)},
                         {"__smtp", make_logic(true)}, {"__sock", make_integer(-1)}});
}

}  // namespace

// The order matters. A sound url and a mail block are caught before general parsing, since
// parse_spec would give them other schemes. For file, an absolute target is used as is, and a
// relative target is appended to path. For example, path "/tmp/" with target "a.txt" gives
// "/tmp/a.txt". A url that leaves the name empty opens its own text.
Value open_spec(const Value& spec, const OpenFlags& f) {
    if (spec.type == T_URL) {
        std::string t = name_text(spec);
        if (t.size() >= 8 && !strncasecmp(t.c_str(), "sound://", 8)) return sound_port(spec);
    }
    if (spec.type == T_BLOCK && is_mail_spec(spec)) return mail_port(spec);
    if (spec.type == T_BLOCK || spec.type == T_URL || spec.type == T_OBJECT) {
        PortSpec s = parse_spec(spec, false);
        if (scheme_is(s, "file")) {
            std::string name;
            if (s.target.empty()) name = s.path;
            else if (s.target[0] != '/' && !s.path.empty()) name = s.path + s.target;
            else name = s.target;
            if (name.empty() && spec.type == T_URL) name = name_text(spec);
            return open_file_port(name, f);
        }
        if (scheme_is(s, "console")) return open_console_port();
        if (scheme_is(s, "tcp") || scheme_is(s, "udp")) {
            if (spec.type == T_URL) check_socket_url(name_text(spec));
            SocketSpec ss{s.host, s.user, s.pass, s.port_id, s.port_given};
            return open_socket_port(scheme_is(s, "udp"), ss, f);
        }
        return fallback_object();
    }
    // A bare file value skips spec parsing and opens by its text.
    if (spec.type == T_FILE) return open_file_port(name_text(spec), f);
    return fallback_object();
}

Value convert_spec(const Value& spec) {
    PortSpec s = parse_spec(spec, true);
    if (scheme_is(s, "file")) {
        std::string name = s.path.empty() ? s.target : s.path + s.target;
        if (name.empty()) return make_none();
        return file_value(name);
    }
    if (scheme_is(s, "tcp") || scheme_is(s, "udp") || scheme_is(s, "console")) return make_none();
    std::string path;
    if (!s.target.empty() && s.target[0] == '/') path = s.target;
    else if (!s.path.empty()) path = (s.path[0] == '/' ? "" : "/") + s.path + s.target;
    else path = "/" + s.target;
    std::string userpart;
    if (!s.user.empty() && !s.pass.empty()) userpart = s.user + ":" + s.pass + "@";
    else if (!s.user.empty()) userpart = s.user + "@";
    std::string url = s.scheme + "://" + userpart + s.host;
    if (s.port_id != 0) url += ":" + std::to_string(s.port_id);
    url += path;
    Value u = make_string_n(url.data(), url.size());
    u.type = T_URL;
    return u;
}

namespace {

// A slot counts only if the call filled it and its value is true.
bool used(const Value* a, int count, int slot) { return slot < count && is_true(a[slot]); }

// open spec /binary /string /direct /seek /new /read /write /no-wait /lines
// /with end-of-line /allow access /mode args /custom params /skip length
void n_open(Value* r, Value* a, int count) {
    // Slot numbers follow the refinement order above. /string at slot 2, /no-wait at slot 8 and
    // the refinements after /lines are not copied into the flags.
    OpenFlags f{};
    f.binary = used(a, count, 1);
    f.direct = used(a, count, 3);
    f.seek = used(a, count, 4);
    f.is_new = used(a, count, 5);
    f.read = used(a, count, 6);
    f.write = used(a, count, 7);
    f.lines = used(a, count, 9);
    *r = open_spec(a[0], f);
}

// Always returns none. Record ports close through port_close, a port with __smtp goes to
// mail_close, and a sound port only has its state cleared.
void n_close(Value* r, Value* a, int) {
    *r = make_none();
    if (PortRecord* rec = port_record(a[0])) {
        port_close(rec);
        return;
    }
    const Value& p = a[0];
    if (!is_port_object(p)) return;
    if (is_true(field_value(p, "__smtp"))) {
        mail_close(p);
    } else if (is_word_type(field_value(p, "scheme").type) &&
               !strcasecmp(sym_name(field_value(p, "scheme").word.sym), "sound")) {
        set_port_field(p, "state", make_none());
    }
}

// A tcp or udp port is queried and gives false, and a file port is queried by its target field. A
// console port gives none. A plain file, string or url is queried by name.
void n_query(Value* r, Value* a, int) {
    const Value& t = a[0];
    *r = make_none();
    if (PortRecord* rec = port_record(t)) {
        if (rec->kind == PK_TCP || rec->kind == PK_UDP) {
            socket_query(rec);
            *r = make_logic(false);
        }
        else if (rec->kind == PK_FILE) *r = query_file(port_field(t, "target"));
        return;
    }
    if (t.type == T_FILE || t.type == T_STRING || t.type == T_URL) *r = query_file(t);
}

// a[1] is the buffer that receives the bytes and a[2] is the length. With no valid port or a
// non-integer length, the result is 0.
void n_read_io(Value* r, Value* a, int) {
    PortRecord* rec = port_record(a[0]);
    if (!rec || a[2].type != T_INTEGER) {
        *r = make_integer(0);
        return;
    }
    *r = make_integer(port_read_io(rec, a[1], a[2].i));
}

// Unlike insert, this adds no line end and has no /lines handling. At most len bytes are written,
// and the result is the count the handler returns.
void n_write_io(Value* r, Value* a, int) {
    PortRecord* rec = port_record(a[0]);
    int64_t len = a[2].type == T_INTEGER ? a[2].i : 0;
    if (!rec || rec->closed || len <= 0) {
        *r = make_integer(0);
        return;
    }
    std::string bytes = value_bytes(a[1]);
    if (size_t(len) < bytes.size()) bytes.resize(size_t(len));
    int64_t n = 0;
    if (rec->kind == PK_FILE) n = file_port_write(rec, bytes.data(), bytes.size());
    else if (rec->kind == PK_CONSOLE) n = console_write(bytes.data(), bytes.size());
    else n = socket_send(rec, bytes.data(), bytes.size());
    *r = make_integer(n);
}

// The socket options reachable through the modes natives.
struct SocketMode {
    // Pairs a mode word with the level and option number given to getsockopt and setsockopt.
    const char* name;
    int level, option;
};
const SocketMode k_modes[] = {{"broadcast", SOL_SOCKET, SO_BROADCAST},
                              {"no-delay", IPPROTO_TCP, TCP_NODELAY},
                              {"keep-alive", SOL_SOCKET, SO_KEEPALIVE},
                              {"reuse-addr", SOL_SOCKET, SO_REUSEADDR}};

// Matches the word's spelling against the table without regard to case; a value that is not a word
// gives nullptr.
const SocketMode* find_mode(const Value& w) {
    if (!is_word_type(w.type)) return nullptr;
    for (const SocketMode& m : k_modes)
        if (!strcasecmp(sym_name(w.word.sym), m.name)) return &m;
    return nullptr;
}

// Reports false when there is no socket or getsockopt fails, not only when the option is off.
bool mode_on(const PortRecord* rec, const SocketMode& m) {
    if (rec->socket < 0) return false;
    int v = 0;
    socklen_t len = sizeof v;
    return getsockopt(rec->socket, m.level, m.option, &v, &len) == 0 && v != 0;
}

// A single word gives a logic! value, or an empty block if the word names no mode. A block gives
// set-word and logic pairs for the known modes and skips the others, so [no-delay foo] gives
// [no-delay: false]. Anything else gives none.
void n_get_modes(Value* r, Value* a, int) {
    PortRecord* rec = port_record(a[0]);
    const Value& modes = a[1];
    *r = make_none();
    if (!rec) return;
    if (is_word_type(modes.type)) {
        const SocketMode* m = find_mode(modes);
        *r = m ? make_logic(mode_on(rec, *m)) : make_block();
        return;
    }
    if (modes.type != T_BLOCK) return;
    *r = make_block();
    for (int32_t i = modes.index < 0 ? 0 : modes.index; modes.ser.s && i < modes.ser.s->tail; i++) {
        const Value& w = modes.ser.s->values[i];
        if (w.type != T_WORD && w.type != T_SET_WORD && w.type != T_LIT_WORD) continue;
        const SocketMode* m = find_mode(w);
        if (!m) continue;
        series_append_value(r->ser.s, make_word(T_SET_WORD, m->name));
        series_append_value(r->ser.s, make_logic(mode_on(rec, *m)));
    }
}

// Reads word or set-word and value pairs; a value given as a word is first evaluated. The
// setsockopt result is not checked. T2_PORT_DEBUG prints each broadcast setting.
void n_set_modes(Value* r, Value* a, int) {
    *r = make_none();
    PortRecord* rec = port_record(a[0]);
    const Value& modes = a[1];
    if (!rec || rec->socket < 0 || modes.type != T_BLOCK || !modes.ser.s) return;
    Series* s = modes.ser.s;
    for (int32_t i = modes.index < 0 ? 0 : modes.index; i < s->tail; i++) {
        const Value& w = s->values[i];
        if (w.type != T_WORD && w.type != T_SET_WORD) continue;
        if (i + 1 >= s->tail) break;
        // The value is consumed here even when the name turns out to be unknown, so the next name
        // stays in step.
        Value v = s->values[++i];
        if (v.type == T_WORD) v = eval_word_value(v);
        const SocketMode* m = find_mode(w);
        if (!m) continue;
        int on = is_true(v) ? 1 : 0;
        setsockopt(rec->socket, m->level, m->option, &on, sizeof on);
        if (!strcasecmp(m->name, "broadcast") && std::getenv("T2_PORT_DEBUG"))
            std::fprintf(stderr, "[port] broadcast=%d\n", on);
    }
}

// first, pick, length?, insert and copy on a port object.
void port_action(const char* native, Value* r, Value* a, int count) {
    PortRecord* rec = port_record(a[0]);
    std::string n = native;
    if (!rec) {
        if (n == "length?") {
            *r = make_integer(0);
            return;
        }
        if (n == "insert" && is_port_object(a[0]) && is_true(field_value(a[0], "__smtp"))) {
            mail_insert(a[0], a[1]);
            *r = a[0];
            return;
        }
        if (n == "insert" && is_word_type(field_value(a[0], "scheme").type) &&
            !strcasecmp(sym_name(field_value(a[0], "scheme").word.sym), "sound"))
            raise_error("native-not-implemented", "insert", "sound output is not built yet");
        raise_error("invalid-action", native);
    }
    if (n == "first") {
        if (rec->listening && rec->socket >= 0) {
            *r = socket_accept(rec);
            return;
        }
        raise_error("invalid-action", "first");
    }
    if (n == "length?") {
        *r = make_integer(rec->kind == PK_FILE && !(rec->direct && !rec->seek) ? rec->size : 0);
        return;
    }
    if (n == "insert") {
        port_send(rec, a[0], a[1], rec->lines);
        *r = a[0];
        return;
    }
    if (n == "copy") {
        int64_t part = -1;
        // /part is present when a[1] is true and a[2] is an integer, and a negative count is
        // clamped to 0. Without it, part stays -1 and the whole content is delivered.
        if (count > 2 && is_true(a[1]) && a[2].type == T_INTEGER) part = a[2].i < 0 ? 0 : a[2].i;
        *r = port_deliver(rec, part, false);
        return;
    }
    if (n == "pick" && rec->listening) {
        *r = rec->socket >= 0 ? socket_accept(rec) : make_none();
        return;
    }
    if (n == "pick") {
        // The console gives the next line without its line end (`input`).
        if (rec->kind == PK_CONSOLE) {
            Value line = port_deliver(rec, -1, false);
            if (line.type == T_STRING && line.ser.s) {
                Series* s = line.ser.s;
                // The line end is stripped in place: "\n" first, then "\r", so both LF and CRLF
                // endings go. A zero byte is written at the new tail.
                if (s->tail > 0 && s->bytes[s->tail - 1] == '\n') s->tail--;
                if (s->tail > 0 && s->bytes[s->tail - 1] == '\r') s->tail--;
                s->bytes[s->tail] = 0;
            }
            *r = line;
            return;
        }
        raise_error("invalid-action", "pick");
    }
    raise_error("invalid-action", native);
}


const NativeImpl port_natives[] = {
    {"open", n_open},         {"close", n_close},         {"query", n_query},
    {"read-io", n_read_io},   {"write-io", n_write_io},   {"get-modes", n_get_modes},
    {"set-modes", n_set_modes},
};
TV_REGISTER_NATIVES(port_natives);

}  // namespace

// names is indexed by the PortAction value, so its order must stay first, length?, insert, copy,
// pick to match that enum.
void port_series_action(PortAction action, Value* r, Value* a, int count) {
    static const char* const names[] = {"first", "length?", "insert", "copy", "pick"};
    port_action(names[int(action)], r, a, count);
}

}  // namespace tv
