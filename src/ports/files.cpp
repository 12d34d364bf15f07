// Files without a port: read and write of whole files, directory listings,
// and the file-system natives (exists?, size?, dir?, make-dir, delete,
// rename, query of a file).
//
// Writes never leave a half-written file behind: a new file body goes to a
// temporary file in the target's directory and is renamed over the target
// once every byte is on disk, so a full disk or a failed write keeps the old
// file. /append and devices write in place. Every failure is reported with
// the path (cannot-open when the file cannot be opened or created,
// write-error when the bytes do not all reach it).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/native.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "natives/series_util.h"
#include "ports/net.h"
#include "ports/ports.h"
#include "text/mold.h"

namespace tv {

namespace {

// An owned descriptor: closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

[[noreturn]] void raise_os(const char* id, const std::string& path, int err) {
    raise_error(id, path.c_str(), std::strerror(err));
}

// Writes all n bytes, resuming after short writes; errno on failure.
int write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n > (1u << 30) ? (1u << 30) : n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return EIO;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

void write_in_place(const std::string& path, const char* p, size_t n, int flags) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (f.fd < 0) raise_os("cannot-open", path, errno);
    if (int e = write_all(f.fd, p, n)) raise_os("write-error", path, e);
    if (::close(f.release()) != 0) raise_os("write-error", path, errno);
}

mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

}  // namespace

void write_file_bytes(const std::string& path, const char* p, size_t n, bool append) {
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) raise_os("cannot-open", path, EISDIR);
    if (append) return write_in_place(path, p, n, O_APPEND);
    // Devices, pipes and files with other hard links are written where they are.
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return write_in_place(path, p, n, O_TRUNC);
    if (exists) {
        // A file we may not write stays as it is, even in a writable directory.
        Fd probe(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (probe.fd < 0) raise_os("cannot-open", path, errno);
    }
    // The rename replaces the file a symbolic link points to, not the link.
    std::string target = path;
    char real[PATH_MAX];
    if (exists && ::realpath(path.c_str(), real)) target = real;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string tmp = dir + (slash == std::string::npos ? "/" : "") + ".tv-write-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    Fd f(::mkostemp(name.data(), O_CLOEXEC));
    if (f.fd < 0) {
        // No room for a temporary file beside it (a read-only directory):
        // an existing writable file is rewritten in place.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            return write_in_place(path, p, n, O_TRUNC);
        raise_os("cannot-open", path, errno);
    }
    auto fail = [&](int e) {
        ::unlink(name.data());
        raise_os("write-error", path, e);
    };
    if (int e = write_all(f.fd, p, n)) fail(e);
    if (exists) {
        (void)::fchown(f.fd, st.st_uid, st.st_gid);
        ::fchmod(f.fd, st.st_mode & 07777);
    } else {
        ::fchmod(f.fd, 0666 & ~current_umask());
    }
    if (::close(f.release()) != 0) fail(errno);
    if (::rename(name.data(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(name.data());
        // A name the file system refuses fails as a missing file would.
        raise_os(e == ENAMETOOLONG || e == ENOENT || e == ENOTDIR || e == EISDIR ? "cannot-open" : "write-error", path, e);
    }
}

Value list_directory(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return make_none();
    std::vector<std::string> names;
    std::string base = path;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        std::string entry = name;
        bool dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            dir = ::stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (dir) entry += '/';
        names.push_back(std::move(entry));
    }
    ::closedir(d);
    // Sorted, so a listing is the same on every file system.
    std::sort(names.begin(), names.end());
    Value block = make_block(int(names.size()) + 1);
    for (auto& n : names) {
        Value f = make_string_n(n.data(), n.size());
        f.type = T_FILE;
        series_append_value(block.ser.s, f);
    }
    return block;
}

Value bytes_value(const char* p, size_t n, bool binary) {
    if (binary) return make_binary(p, n);
    return make_string_n(p, n);
}

Value split_lines(const char* p, size_t n, std::string_view sep) {
    if (sep.empty()) sep = "\n";
    Value block = make_block(16);
    size_t i = 0;
    while (i < n) {
        const char* hit = nullptr;
        if (sep.size() == 1) {
            hit = static_cast<const char*>(std::memchr(p + i, sep[0], n - i));
        } else {
            std::string_view rest(p + i, n - i);
            size_t at = rest.find(sep);
            if (at != std::string_view::npos) hit = p + i + at;
        }
        size_t end = hit ? size_t(hit - p) : n;
        size_t len = end - i;
        if (sep == "\n" && len > 0 && p[end - 1] == '\r') len--;
        series_append_value(block.ser.s, make_string_n(p + i, len));
        if (!hit) break;
        i = end + sep.size();
    }
    return block;
}

std::string value_bytes(const Value& v) {
    if (v.type == T_CHAR) return std::string(1, char(v.i));
    if (is_string_type(v.type) || v.type == T_BINARY) {
        if (!v.ser.s) return {};
        int32_t i = v.index < 0 ? 0 : v.index;
        if (i >= v.ser.s->tail) return {};
        return std::string(reinterpret_cast<const char*>(v.ser.s->bytes + i), size_t(v.ser.s->tail - i));
    }
    Value m = mold_value(v, true);
    return name_text(m);
}

namespace {

std::string form_text(const Value& v) {
    Series* s = series_new(SK_TEXT, 16);
    append_form(s, v);
    return std::string(reinterpret_cast<const char*>(s->bytes), size_t(s->tail));
}

// Reads a whole file (or part of it) into a new string! or binary!; none
// when it cannot be opened. A directory is never read as a file.
Value read_file(const Value& src, bool binary, bool lines, int64_t part, int64_t skip, std::string_view sep) {
    std::string name = name_text(src);
    std::string path = resolve_name(name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (is_dir_form(name) || name.empty()) return list_directory(path);
        raise_error("cannot-open", absolute_name(path).c_str(), std::strerror(EISDIR));
    }
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return make_none();
    if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode))
        raise_error("cannot-open", absolute_name(path).c_str(), std::strerror(EISDIR));
    if (skip > 0 && ::lseek(f.fd, skip, SEEK_SET) < 0) {
        // Unseekable input: skip by reading.
        char buf[4096];
        for (int64_t left = skip; left > 0;) {
            ssize_t got = ::read(f.fd, buf, size_t(std::min<int64_t>(left, sizeof buf)));
            if (got <= 0) break;
            left -= got;
        }
    }
    Series* s = series_new(binary && !lines ? SK_BYTES : SK_TEXT, 64);
    int64_t want = part >= 0 ? part : INT64_MAX;
    if (S_ISREG(st.st_mode)) {
        int64_t left = st.st_size - (skip > 0 ? skip : 0);
        if (left < 0) left = 0;
        series_ensure(s, std::min(want, left) + 1);
    }
    int64_t total = 0;
    series_changed(s, s->tail);
    while (total < want) {
        if (s->capacity - s->tail < 65536) series_ensure(s, int64_t(s->tail) + 65536 * 4);
        size_t room = size_t(std::min<int64_t>(s->capacity - s->tail, want - total));
        ssize_t got = ::read(f.fd, s->bytes + s->tail, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            raise_os("read-error", path, errno);
        }
        if (got == 0) break;
        s->tail += int32_t(got);
        total += got;
        if (total > INT32_MAX - (1 << 20)) raise_error("read-error", path.c_str(), "file too large");
    }
    s->bytes[s->tail] = 0;
    if (lines) return split_lines(reinterpret_cast<const char*>(s->bytes), size_t(s->tail), sep);
    return make_series_value(binary ? T_BINARY : T_STRING, s);
}

bool used(const Value* a, int count, int slot) { return slot < count && is_true(a[slot]); }

int64_t int_arg(const Value* a, int count, int slot, int64_t dflt) {
    if (slot >= count) return dflt;
    if (a[slot].type == T_INTEGER) return a[slot].i;
    if (a[slot].type == T_DECIMAL) return int64_t(a[slot].d);
    return dflt;
}

std::string sep_arg(const Value* a, int count, int slot) {
    if (slot >= count) return "\n";
    const Value& v = a[slot];
    if (v.type == T_CHAR) return std::string(1, char(v.i));
    if (is_string_type(v.type)) return name_text(v);
    return "\n";
}

// read source /binary /string /direct /no-wait /lines /part size /with
// end-of-line /mode args /custom params /skip length
void n_read(Value* r, Value* a, int count) {
    Value src = a[0];
    bool binary = used(a, count, 1) && !used(a, count, 2);
    bool lines = used(a, count, 5);
    int64_t part = used(a, count, 6) ? int_arg(a, count, 7, -1) : -1;
    if (part < -1) part = 0;
    std::string sep = used(a, count, 8) ? sep_arg(a, count, 9) : "\n";
    int64_t skip = used(a, count, 14) ? int_arg(a, count, 15, 0) : 0;
    if (PortRecord* rec = port_record(src)) {
        Value got = port_deliver(rec, part, binary);
        *r = got;
        return;
    }
    if (src.type == T_BLOCK || src.type == T_OBJECT) {
        Value conv = convert_spec(src);
        if (conv.type == T_NONE) {
            OpenFlags f{};
            f.binary = binary, f.lines = lines, f.read = true;
            Value port = open_spec(src, f);
            PortRecord* rec = port_record(port);
            if (!rec) {
                *r = port;
                return;
            }
            *r = port_deliver(rec, part, binary);
            port_close(rec);
            return;
        }
        src = conv;
    }
    if (src.type == T_URL) {
        std::string path;
        if (!file_url_path(src, &path)) {
            *r = read_network_url(src, binary, lines);
            return;
        }
        src = make_string_n(path.data(), path.size());
        src.type = T_FILE;
    }
    if (src.type != T_FILE && src.type != T_STRING) {
        *r = make_none();
        return;
    }
    *r = read_file(src, binary, lines, part, skip, sep);
}

// write destination value /binary /string /direct /append /no-wait /lines
// /part size /with end-of-line /allow access /mode args /custom params
void n_write(Value* r, Value* a, int count) {
    Value dst = a[0];
    const Value& v = a[1];
    bool append = used(a, count, 5);
    bool lines = used(a, count, 7);
    int64_t part = used(a, count, 8) ? int_arg(a, count, 9, -1) : -1;
    std::string sep = used(a, count, 10) ? sep_arg(a, count, 11) : "\n";
    if (PortRecord* rec = port_record(dst)) {
        port_send(rec, dst, v, rec->lines || lines, part);
        *r = dst;
        return;
    }
    if (dst.type == T_BLOCK || dst.type == T_OBJECT) {
        Value conv = convert_spec(dst);
        if (conv.type == T_NONE) {
            OpenFlags f{};
            f.lines = lines, f.write = true;
            Value port = open_spec(dst, f);
            PortRecord* rec = port_record(port);
            if (!rec) {
                *r = make_none();
                return;
            }
            port_send(rec, port, v, rec->lines, part);
            port_close(rec);
            *r = dst;
            return;
        }
        dst = conv;
    }
    if (dst.type == T_URL) {
        std::string path;
        if (!file_url_path(dst, &path)) {
            // Of the network urls only ftp is written; a binary goes from its head.
            std::string url = name_text(dst);
            bool ok = false;
            if (url.size() >= 6 && !strncasecmp(url.c_str(), "ftp://", 6)) {
                std::string data;
                if (v.type == T_BINARY && v.ser.s) data.assign(reinterpret_cast<const char*>(v.ser.s->bytes), size_t(v.ser.s->tail));
                else data = value_bytes(v);
                ok = ftp_write_url(url, data.data(), data.size(), append);
            }
            *r = ok ? a[0] : make_none();
            return;
        }
        std::string data = value_bytes(v);
        write_file_bytes(resolve_name(path), data.data(), data.size(), append);
        *r = a[0];
        return;
    }
    if (dst.type != T_FILE && dst.type != T_STRING) {
        *r = make_none();
        return;
    }
    std::string path = resolve_value(dst);
    if (!lines && (v.type == T_STRING || v.type == T_BINARY)) {
        // Written straight from the series: a large binary is not copied.
        size_t n = size_t(series_len(v));
        if (part >= 0 && size_t(part) < n) n = size_t(part);
        const char* p = n ? reinterpret_cast<const char*>(v.ser.s->bytes + v.index) : "";
        write_file_bytes(path, p, n, append);
        *r = dst;
        return;
    }
    std::string data;
    if (lines) {
        if (v.type == T_BLOCK) {
            for (int32_t i = v.index < 0 ? 0 : v.index; v.ser.s && i < v.ser.s->tail; i++)
                data += form_text(v.ser.s->values[i]) + sep;
        } else {
            data = form_text(v) + sep;
        }
    } else {
        data = value_bytes(v);
        if (part >= 0 && size_t(part) < data.size() && (v.type == T_STRING || v.type == T_BINARY))
            data.resize(size_t(part));
    }
    write_file_bytes(path, data.data(), data.size(), append);
    *r = dst;
}

// The stat of a file-system target; false for urls other than file://.
bool stat_target(const Value& v, struct stat* st, std::string* path = nullptr) {
    std::string p;
    if (v.type == T_URL) {
        if (!file_url_path(v, &p)) return false;
        p = resolve_name(p);
    } else if (v.type == T_FILE || v.type == T_STRING) {
        p = resolve_value(v);
    } else {
        return false;
    }
    if (path) *path = p;
    return ::stat(p.c_str(), st) == 0;
}

void n_exists_q(Value* r, Value* a, int) {
    struct stat st;
    *r = make_logic(stat_target(a[0], &st));
}

void n_size_q(Value* r, Value* a, int) {
    struct stat st;
    *r = stat_target(a[0], &st) ? make_integer(st.st_size) : make_none();
}

void n_dir_q(Value* r, Value* a, int) {
    if (a[0].type == T_URL) {
        std::string url = name_text(a[0]);
        if (url.size() >= 6 && !strncasecmp(url.c_str(), "ftp://", 6)) {
            *r = make_logic(ftp_dir_url(url));
            return;
        }
    }
    struct stat st;
    *r = make_logic(stat_target(a[0], &st) && S_ISDIR(st.st_mode));
}

Value date_of(const struct timespec& ts) {
    std::tm local{};
    time_t t = ts.tv_sec;
    if (!localtime_r(&t, &local)) return make_none();
    int64_t days = days_from_civil(int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday);
    int64_t secs = int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    return make_date(days, true, secs, int32_t(ts.tv_nsec), int32_t(local.tm_gmtoff / 60));
}

}  // namespace

// The file facts `query` gives: an object with status (file or directory),
// size and date; none when the target does not exist.
Value query_file(const Value& v) {
    struct stat st;
    if (!stat_target(v, &st)) return make_none();
    Context* c = context_new(g_global, 8);
    Value obj = make_object(c);
    context_add(c, sym::self, obj);
    context_add(c, intern("status"), make_word(T_WORD, S_ISDIR(st.st_mode) ? "directory" : "file"));
    context_add(c, intern("size"), make_integer(st.st_size));
    context_add(c, intern("date"), date_of(st.st_mtim));
    return obj;
}

namespace {

void n_make_dir(Value* r, Value* a, int count) {
    const Value& v = a[0];
    *r = v;
    if (v.type != T_FILE && v.type != T_STRING) return;
    std::string path = resolve_value(v);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (used(a, count, 1)) {
        for (size_t i = 1; i < path.size(); i++)
            if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        int e = errno;
        struct stat st;
        if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        raise_os("no-make-dir", path, e);
    }
}

void n_delete(Value* r, Value* a, int) {
    const Value& v = a[0];
    *r = v;
    if (v.type != T_FILE && v.type != T_STRING) return;
    std::string path = resolve_value(v);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) raise_os("no-delete", path, errno);
    // An empty directory goes too (delete-dir relies on it); rmdir refuses
    // one that still holds files.
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc != 0) raise_os("no-delete", path, errno);
}

// Never replaces an existing file: renameat2 with RENAME_NOREPLACE, or,
// where the file system lacks it, a hard link (which fails on an existing
// name) and unlink, or for directories a check then rename.
int rename_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st;
    if (::lstat(to, &st) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

void n_rename(Value* r, Value* a, int) {
    *r = a[0];
    if (!is_string_type(a[0].type) || !is_string_type(a[1].type)) return;
    std::string from = resolve_value(a[0]);
    std::string to = resolve_value(a[1]);
    if (int e = rename_noreplace(from.c_str(), to.c_str())) raise_os("no-rename", from, e);
}

const NativeImpl file_natives[] = {
    {"read", n_read},       {"write", n_write},     {"exists?", n_exists_q}, {"size?", n_size_q},
    {"dir?", n_dir_q},      {"make-dir", n_make_dir}, {"delete", n_delete},  {"rename", n_rename},
};
TV_REGISTER_NATIVES(file_natives);

}  // namespace

Value read_url(const Value& url) {
    std::string path;
    if (!file_url_path(url, &path)) return read_network_url(url, true, false);
    Value src = make_string_n(path.data(), path.size());
    src.type = T_FILE;
    return read_file(src, true, false, -1, 0, "\n");
}

}  // namespace tv
