// Ports and files: the port record, script-relative names and the helpers
// the port natives share.
//
// A port is an ordinary object whose context ends with the markers __port
// (true), __kind (a word) and __sys (an integer). __sys holds the address of
// the port's PortRecord; a forged or stale integer is refused because only
// addresses of live records are accepted (port_record). The record holds an
// OS descriptor, so it is closed by `close` or, when the port becomes
// unreachable, by a collector finaliser.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"

namespace tv {

// ---- what the lower layers ask of the port layer ----------------------------
// The series natives that hand a port object on to the port layer.
enum class PortAction : uint8_t { first, length, insert, copy, pick };
// first, length?, insert, copy or pick given a port object; args and count
// are the native's own.
void port_series_action(PortAction action, Value* result, Value* args, int count);
// The data a url names, for load: a binary! (or string!), none on failure.
Value read_url(const Value& url);
// This machine's address on its first interface that is up and not
// loopback (127.0.0.1 when there is none), without any name lookup.
Value local_host_address();

enum PortKind : uint8_t { PK_TCP = 1, PK_UDP = 2, PK_FILE = 3, PK_CONSOLE = 4 };

struct PortRecord {
    uint8_t kind;
    bool listening, connected, closed;
    bool binary, lines, direct, seek;
    int socket;  // -1 when there is none
    int fd;      // open file (file ports), -1 when there is none
    int64_t position;
    int64_t size;
    int64_t timeout;  // milliseconds
    uint8_t* buffer;  // collector bytes: data loaded but not delivered
    int64_t buf_len, buf_cap;
    const char* path;  // resolved file name (collector bytes), for messages and close
    Value object;  // the port object (for `size`, `state`)
    // Sockets: address texts, and the UDP destination (a sockaddr).
    char local_addr[64], remote_addr[64];
    bool remote_known;
    uint32_t dest_len;
    alignas(8) unsigned char dest[128];
};

// ---- names ------------------------------------------------------------------
// The text of a file!, string! or url! from its index ("" for other values).
std::string name_text(const Value& v);
// Resolve a name against system/script/path: rooted names stay, "" and "."
// give the base, anything else is appended to the base.
std::string resolve_name(const std::string& name);
inline std::string resolve_value(const Value& v) { return resolve_name(name_text(v)); }
// An absolute, normalised form for messages.
std::string absolute_name(const std::string& path);
// A file:// url's local path; false for any other url.
bool file_url_path(const Value& url, std::string* path);
// True for a name ending in a separator, or exactly "." or "..".
bool is_dir_form(std::string_view name);

// ---- bytes ------------------------------------------------------------------
// The bytes a port or file write sends for a value: any-string and binary
// from the index, a char its byte, anything else its molded text.
std::string value_bytes(const Value& v);
// Lines of text: split at LF, a CR before the LF dropped, a last line
// without LF kept.
Value split_lines(const char* p, size_t n, std::string_view sep = "\n");
// A string! or binary! of the bytes.
Value bytes_value(const char* p, size_t n, bool binary);

// ---- files ------------------------------------------------------------------
// Whole-file reads and writes that never leave a half-written file: see
// files.cpp. Both raise cannot-open / read-error / write-error with the path.
void write_file_bytes(const std::string& path, const char* p, size_t n, bool append);
// Directory listing as a block of file!, or none when it cannot be read.
Value list_directory(const std::string& path);

// ---- ports ------------------------------------------------------------------
// The record behind a native port object, or null (not a port, closed
// records are still returned).
PortRecord* port_record(const Value& port);
// A new port object of a kind, with its record.
Value make_port(int kind, PortRecord** rec);
// A fresh state object (the standard port-state layout).
Value make_port_state(int64_t flags, const Value& mode_bits, const Value& path, const Value& in_buffer,
                      const char* with, int64_t func);
Value port_field(const Value& port, const char* name);
void set_port_field(const Value& port, const char* name, const Value& v);

// open: the parsed description, the file and console kinds.
struct OpenFlags {
    bool binary, direct, seek, is_new, read, write, lines;
};
Value open_file_port(const std::string& name, const OpenFlags& f);
Value open_console_port();
// Deliver one read (part < 0: everything); none after close.
Value port_deliver(PortRecord* r, int64_t part, bool force_binary);
// Send bytes; honours the lines rule when with_lines.
void port_send(PortRecord* r, const Value& port, const Value& data, bool with_lines, int64_t limit = -1);
int64_t port_read_io(PortRecord* r, Value& buffer, int64_t length);
void port_close(PortRecord* r);
// File port internals shared by port.cpp.
Value file_port_deliver(PortRecord* r, int64_t part, bool force_binary);
int64_t file_port_write(PortRecord* r, const char* p, size_t n);
int64_t file_port_read_io(PortRecord* r, Value& buffer, int64_t length);
void file_port_close(PortRecord* r);
Value console_deliver(PortRecord* r, bool force_binary);
int64_t console_write(const char* p, size_t n);
int64_t console_read_io(Value& buffer, int64_t length);
// Append bytes to a string! or binary! buffer.
void append_to_buffer(Value& buffer, const char* p, size_t n);

// Open a port description (file!, url!, block!, object!) as `open` does, refinements
// given; used by read and write on descriptions that name a port kind.
Value open_spec(const Value& spec, const OpenFlags& f);
// What read and write make of a block or object naming a port: a file! or
// url!, or none when it names a port kind.
Value convert_spec(const Value& spec);

// query of a file: an object with status, size and date, or none.
Value query_file(const Value& v);

// system/ports/input and output, made at start-up.
void init_console_ports();

}  // namespace tv
