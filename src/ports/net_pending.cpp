/*
 * Defines the ftp read, ftp write, ftp directory test and imap read entry points. Every one of
 * them raises a native-not-implemented error naming its action, so none of them returns.
 */
#include "core/error.h"
#include "ports/net.h"

namespace tv {

Value ftp_read(const std::string&, bool, bool) { raise_error("native-not-implemented", "read", "the ftp client is not built yet"); }
bool ftp_write_url(const std::string&, const char*, size_t, bool) { raise_error("native-not-implemented", "write", "the ftp client is not built yet"); }
bool ftp_dir_url(const std::string&) { raise_error("native-not-implemented", "dir?", "the ftp client is not built yet"); }
Value imap_read(const std::string&) { raise_error("native-not-implemented", "read", "the imap client is not built yet"); }

}  // namespace tv
