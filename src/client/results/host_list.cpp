/*
 * Converts the host list between file text and names, and matches names in it. Parsing drops a
 * leading byte-order mark and splits at LF, CR LF or a lone CR; serializing puts the mark back and
 * ends every line with LF. Case folding goes through QString, so it covers letters beyond ASCII.
 */
#include "client/results/host_list.h"

#include <QString>

namespace kv {
namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}

std::vector<std::string> ParseHostList(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF counts as one line end, so "a\r\nb" gives two lines and no empty line between
        // them.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string SerializeHostList(const std::vector<std::string>& hosts) {
    std::string text(kBom);
    for (const auto& host : hosts) text += host + "\n";
    return text;
}

std::string MakeHostKey(std::string_view host) {
    QString lower = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())).toLower();
    QString key;
    key.reserve(lower.size());
    for (QChar c : lower)
        if (c.category() != QChar::Other_Control) key += c;
    qsizetype first = 0, last = key.size();
    while (first < last && key[first] == u' ') ++first;
    while (last > first && key[last - 1] == u' ') --last;
    return key.mid(first, last - first).toStdString();
}

int FindHost(const std::vector<std::string>& hosts, std::string_view host) {
    QString wanted = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
    for (std::size_t i = 0; i < hosts.size(); ++i)
        if (QString::compare(QString::fromStdString(hosts[i]), wanted, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace kv
