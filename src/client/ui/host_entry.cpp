/*
 * Splits the trimmed host-box text at its only colon into host and port, keeps text with no colon
 * or with several colons whole as the host, and fills `refusal` instead of `host` when the text
 * cannot be used.
 */
#include "client/ui/host_entry.h"

namespace kv {

HostEntry ReadHostEntry(const QString& typed, int maxPort) {
    HostEntry entry;
    const QString text = typed.trimmed();
    if (text.isEmpty()) {
        entry.refusal = kEmptyHostText;
        return entry;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Two colons or more: an IPv6 address, which cannot carry a port unbracketed.
    if (colon < 0 || text.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
        if (text.startsWith(QLatin1Char('[')))
            entry.refusal = kPortInHostText;
        else
            entry.host = text;
        return entry;
    }
    const QString host = text.left(colon).trimmed();
    const QString portText = text.mid(colon + 1).trimmed();
    bool number = !portText.isEmpty();
    for (const QChar c : portText) number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Five digits at most keeps toInt within int; a longer run of digits becomes -1 and falls to
    // the range refusal, as "h:123456" does.
    const int port = number && portText.size() <= 5 ? portText.toInt() : -1;
    if (host.isEmpty() || host.startsWith(QLatin1Char('[')) || !number) {
        entry.refusal = kPortInHostText;
        return entry;
    }
    if (port < 1 || port > maxPort) {
        entry.refusal = QStringLiteral("The port goes in the Server port box, from 1 to %1").arg(maxPort);
        return entry;
    }
    entry.host = host;
    entry.port = port;
    return entry;
}

}  // namespace kv
