// File ports: opening, delivery in buffered, direct and seek modes, writes,
// read-io and closing.
//
// A buffered port (opened with /read, or /seek) holds the whole file in its
// record from open on; a direct port reads from disk at its position on
// demand. Writes always go straight to the file at the record's position:
// a port writes in place, so the old contents are not kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "ports/ports.h"

namespace tv {

namespace {

// Raises the given error id with the path and the system's text for err.
[[noreturn]] void raise_os(const char* id, const char* path, int err) { raise_error(id, path, std::strerror(err)); }

// "." segments dropped; ".." takes the previous segment when rooted.
std::string normalise_name(std::string t) {
    // Backslashes become slashes first, so mixed separators split the same way.
    for (char& c : t)
        if (c == '\\') c = '/';
    // The leading and trailing slashes are noted here because splitting into segments loses them.
    bool rooted = !t.empty() && t[0] == '/';
    bool trailing = !t.empty() && t.back() == '/';
    std::vector<std::string> kept;
    size_t i = 0;
    // The `<=` lets the segment after the last slash be read; empty segments from doubled slashes
    // are dropped.
    while (i <= t.size()) {
        size_t j = t.find('/', i);
        if (j == std::string::npos) j = t.size();
        std::string seg = t.substr(i, j - i);
        if (seg == "..") {
            // "/x/./y/../z/" becomes "/x/z/". A rooted ".." at the top is dropped ("/../a" gives
            // "/a"), while an unrooted one is always kept, so "a/../b" stays "a/../b".
            if (rooted && !kept.empty()) kept.pop_back();
            else if (!rooted) kept.push_back(seg);
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < kept.size(); k++) out += (k ? "/" : "") + kept[k];
    // The trailing slash comes back only if a segment is left, so "/" stays "/" and an empty name
    // gives "".
    if (trailing && !kept.empty()) out += '/';
    return out;
}

Value file_of(const std::string& t) {
    Value f = make_string_n(t.data(), t.size());
    f.type = T_FILE;
    return f;
}

// The text is copied, with its terminator, into collector-owned atomic memory, so the record's
// path outlives the std::string.
const char* gc_text(const std::string& s) {
    char* p = static_cast<char*>(gc_alloc_atomic(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Deliver bytes typed by the port: a block of lines, a binary! or a string!.
Value typed(const PortRecord* r, const char* p, size_t n, bool force_binary) {
    if (r->lines) return split_lines(p, n);
    return bytes_value(p, n, r->binary || force_binary);
}

// EINTR is retried, and end of file stops early, so the count can be short of n. Any other failure
// gives -1 with errno left set.
int64_t pread_all(int fd, uint8_t* into, int64_t n, int64_t at) {
    int64_t got = 0;
    while (got < n) {
        ssize_t k = ::pread(fd, into + got, size_t(n - got), at + got);
        if (k < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (k == 0) break;
        got += k;
    }
    return got;
}

}  // namespace

Value open_file_port(const std::string& name, const OpenFlags& f) {
    std::string path = resolve_name(name);
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A directory is refused before open. A new or missing file is then created and truncated,
    // even when only reading was asked.
    if (exists && S_ISDIR(st.st_mode)) raise_os("cannot-open", path.c_str(), EISDIR);
    int mode;
    if (f.is_new || !exists) mode = O_RDWR | O_CREAT | O_TRUNC;
    else if (f.read && !f.write) mode = O_RDONLY;
    else mode = O_RDWR;
    int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
    if (fd < 0) raise_os("cannot-open", path.c_str(), errno);
    // The opened descriptor is checked too, so a path that has become a directory is still
    // refused; a failed fstat is also reported as EISDIR.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        raise_os("cannot-open", path.c_str(), EISDIR);
    }
    PortRecord* r;
    Value port = make_port(PK_FILE, &r);
    r->fd = fd;
    r->path = gc_text(path);
    // /seek implies both binary delivery and direct mode.
    r->binary = f.seek || f.binary;
    r->lines = f.lines;
    r->direct = f.seek || f.direct;
    r->seek = f.seek;
    // Non-regular files, such as pipes, start with size 0.
    r->size = S_ISREG(st.st_mode) ? st.st_size : 0;

    std::string full = path[0] == '/' ? path : absolute_name(".") + "/" + path;
    std::string dir = normalise_name(full);
    size_t slash = dir.rfind('/');
    // With path "docs/a.txt" and a working directory of "/w", full is "/w/docs/a.txt" and dir is
    // "/w/docs/".
    dir = slash == std::string::npos ? "./" : dir.substr(0, slash + 1);
    set_port_field(port, "target", file_of(normalise_name(name)));
    set_port_field(port, "path", file_of(dir));
    set_port_field(port, "status", make_word(T_WORD, "file"));
    set_port_field(port, "size", make_integer(r->size));
    set_port_field(port, "date", make_none());

    // A /new port opened with /read but not /seek loads nothing, since its file was just
    // truncated.
    bool load = (f.read && (f.seek || !f.is_new)) || (!f.read && f.seek);
    Value in_buffer = make_string("");
    if (load) {
        // The extra byte keeps the allocation non-empty for a zero-length file.
        auto* buf = static_cast<uint8_t*>(gc_alloc_atomic(size_t(r->size) + 1));
        int64_t got = pread_all(fd, buf, r->size, 0);
        if (got < 0) raise_os("read-error", r->path, errno);
        r->buffer = buf;
        r->buf_len = r->buf_cap = got;
        // A seek port starts reading at 0. A buffered one sits at the end of the loaded bytes, so
        // its writes go after the existing contents.
        r->position = f.seek ? 0 : got;
        if (got > 0) in_buffer = make_string_n(reinterpret_cast<const char*>(buf), size_t(got));
    }
    // The base value depends only on whether reading and writing were asked; /new adds 8, and
    // /direct or /seek adds 0x80000. The low four bits also fill the second state field.
    int64_t flags = 515;
    if (f.read && !f.write) flags = 513;
    if (f.write && !f.read) flags = 514;
    if (f.is_new) flags += 8;
    if (f.direct || f.seek) flags += 0x80000;
    Value state = make_port_state(flags, make_integer(flags & 15), make_string(full.c_str()), in_buffer, "\r\n", 1);
    if (series_len(in_buffer) == 0) context_set(state.obj.ctx, intern("num"), make_integer(2048));
    set_port_field(port, "state", state);
    return port;
}

Value file_port_deliver(PortRecord* r, int64_t part, bool force_binary) {
    // Delivery tries the loaded buffer first, then a direct read from disk, then a read of the
    // whole file; failing all three it gives an empty value.
    if (r->buffer && r->buf_len > 0) {
        const char* data = reinterpret_cast<const char*>(r->buffer);
        if (r->seek) {
            // A negative part returns the whole buffer as binary and leaves the position alone.
            // Otherwise the read is clamped to what is left: with buf_len 10, position 8 and part
            // 5, it delivers 2 bytes and the position becomes 10.
            if (part < 0) return r->lines ? split_lines(data, size_t(r->buf_len)) : bytes_value(data, size_t(r->buf_len), true);
            int64_t left = r->buf_len - r->position;
            if (left < 0) left = 0;
            int64_t n = part > left ? left : part;
            Value v = typed(r, data + r->position, size_t(n), true);
            r->position += n;
            return v;
        }
        // A buffered non-seek port ignores its position: a part in [0, buf_len) gives that prefix,
        // and anything else gives the whole buffer.
        int64_t n = part >= 0 && part < r->buf_len ? part : r->buf_len;
        return typed(r, data, size_t(n), force_binary);
    }
    if (r->direct && r->fd >= 0 && r->position < r->size) {
        int64_t left = r->size - r->position;
        // Here a part of 0 or below means the rest of the file, unlike the buffered case, where 0
        // gives an empty prefix.
        int64_t n = part > 0 && part < left ? part : left;
        // The capacity is capped just under INT32_MAX, plus one byte for the terminator written at
        // the tail.
        Series* s = series_new(r->binary || force_binary ? SK_BYTES : SK_TEXT, int32_t(std::min<int64_t>(n, INT32_MAX - 1)) + 1);
        int64_t got = pread_all(r->fd, s->bytes, n, r->position);
        if (got < 0) raise_os("read-error", r->path, errno);
        r->position += got;
        const char* p = reinterpret_cast<const char*>(s->bytes);
        if (r->lines) return split_lines(p, size_t(got));
        s->tail = int32_t(got);
        s->bytes[s->tail] = 0;
        return make_series_value(r->binary || force_binary ? T_BINARY : T_STRING, s);
    }
    if (!r->direct && !r->buffer && r->fd >= 0) {
        // Opened without /read, /direct or /seek: nothing was loaded, so
        // the file is read from its start as it is now (an empty result
        // here would hide data that is there).
        struct stat st;
        // The size is taken from the file as it is now, falling back to the size stored at open if
        // fstat fails.
        int64_t size = ::fstat(r->fd, &st) == 0 ? st.st_size : r->size;
        int64_t n = part >= 0 && part < size ? part : size;
        std::vector<char> tmp(static_cast<size_t>(n));
        int64_t got = pread_all(r->fd, reinterpret_cast<uint8_t*>(tmp.data()), n, 0);
        if (got < 0) raise_os("read-error", r->path, errno);
        return typed(r, tmp.data(), size_t(got), force_binary);
    }
    return typed(r, "", 0, force_binary);
}

int64_t file_port_write(PortRecord* r, const char* p, size_t n) {
    // A closed port, or one without a descriptor, writes nothing and returns 0.
    if (r->closed || r->fd < 0) return 0;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(r->fd, p + done, n - done, r->position + int64_t(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            raise_os("write-error", r->path, errno);
        }
        // A write of zero bytes is raised as EIO; without that, the loop would never end.
        if (w == 0) raise_os("write-error", r->path, EIO);
        done += size_t(w);
    }
    // The position moves past the written bytes, the size grows only when the write passes the old
    // end, and the port's size field is refreshed.
    r->position += int64_t(n);
    if (r->position > r->size) r->size = r->position;
    set_port_field(r->object, "size", make_integer(r->size));
    return int64_t(n);
}

int64_t file_port_read_io(PortRecord* r, Value& buffer, int64_t length) {
    // Returns 0 at the end of the file or without a descriptor; otherwise it reads at most length
    // bytes from the position and appends them.
    if (r->fd < 0 || r->position >= r->size) return 0;
    int64_t n = std::min(length, r->size - r->position);
    std::vector<uint8_t> tmp(static_cast<size_t>(n));
    int64_t got = pread_all(r->fd, tmp.data(), n, r->position);
    if (got < 0) raise_os("read-error", r->path, errno);
    r->position += got;
    append_to_buffer(buffer, reinterpret_cast<const char*>(tmp.data()), size_t(got));
    return got;
}

void file_port_close(PortRecord* r) {
    if (r->fd >= 0) {
        ::close(r->fd);  // every write already reached the file (pwrite)
        // Setting fd to -1 makes a second close skip the descriptor and makes later writes return
        // 0.
        r->fd = -1;
    }
    struct stat st;
    // The size is taken from the file on disk after closing; it is 0 when there is no path or stat
    // fails.
    r->size = r->path && ::stat(r->path, &st) == 0 ? st.st_size : 0;
    set_port_field(r->object, "size", make_integer(r->size));
}

}  // namespace tv
