#include "core/error.h"
#include "ports/net.h"

namespace tv {

Value ftp_read(const std::string&, bool, bool) { raise_error("native-not-implemented", "read", "the ftp client is not built yet"); }
bool ftp_write_url(const std::string&, const char*, size_t, bool) { raise_error("native-not-implemented", "write", "the ftp client is not built yet"); }
bool ftp_dir_url(const std::string&) { raise_error("native-not-implemented", "dir?", "the ftp client is not built yet"); }
Value pop_read(const std::string&) { raise_error("native-not-implemented", "read", "the pop client is not built yet"); }
Value imap_read(const std::string&) { raise_error("native-not-implemented", "read", "the imap client is not built yet"); }
void mail_insert(const Value&, const Value&) { raise_error("native-not-implemented", "insert", "the mail port is not built yet"); }
void mail_close(const Value&) {}

}  // namespace tv
