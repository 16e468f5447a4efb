// The text of "dbindex.bin": UTF-8 with a byte-order mark, one host per line, every line ended by LF.
// Line n (from 0) is host index n. Stateless, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The lines of the file text: a leading byte-order mark is skipped, lines end at LF, CR LF or CR, and a
// last line without an end still counts.
std::vector<std::string> ParseHostList(std::string_view text);
std::string SerializeHostList(const std::vector<std::string>& hosts);

// The key a host is stored under: lower case, control characters removed, blanks trimmed at both ends.
std::string MakeHostKey(std::string_view host);
// Position of host (compared without regard to case) in hosts, or -1.
int FindHost(const std::vector<std::string>& hosts, std::string_view host);

}  // namespace kv
