// The update feed: an XML document whose root (any name) has a child "info" carrying the newest release
// as element texts: "datetime" (days since 1899-12-30), "url" (the package), "content-1033" (release
// notes), "fileversionA", "fileversionB", "fileversionC" (major, minor, build) and "sha256" (the
// package's digest in hexadecimal). Reading is pure and any thread may do it.
//
// The feed comes from outside: it is read with a streaming reader that accepts no document type
// declaration (so no entity of any kind can be declared, internal or external) and at most
// kMaxFeedBytes of it, nested at most kMaxFeedDepth elements deep (the reader keeps its own depth, so no
// nesting can exhaust the stack). Release notes are cut at kMaxReleaseNotesChars: they are laid out on the
// main thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

inline constexpr qsizetype kMaxFeedBytes = 1024 * 1024;
inline constexpr int kMaxFeedDepth = 32;
inline constexpr qsizetype kMaxReleaseNotesChars = 32 * 1024;

// The feed's path under the update service's base address.
inline constexpr const char* kUpdateFeedPath = "update/kv.linux.xml";

// The result of one check.
struct TParsedResult {
    bool aSuccess = false;     // the feed was fetched and read
    bool aNewerFound = false;  // its build number is above the running build's
    QString aVersion;          // "A.B.C"
    QString aText;             // release notes without tabs, lines ended by CR LF; on failure the reason
    double aDate = 0;          // release day (whole days since 1899-12-30)
    QString aURL;              // the package's address
    QString aSHA256;           // the package's digest as the feed gives it (trimmed), possibly empty
};

// Reads a feed. `runningVersion` is the running build's version text ("1.2.300"): only its last part,
// the build number, is compared with "fileversionC". Any error (not XML, a DTD, no "info", a number that
// is not a whole number, a running version whose last part is not a number, a feed over kMaxFeedBytes or
// nested deeper than kMaxFeedDepth)
// gives aSuccess false and the reason in aText; fields read before the error keep their values.
TParsedResult ParseUpdateInfo(const QByteArray& bytes, const QString& runningVersion);

// True when `digest` is 64 hexadecimal digits (either case).
bool IsSha256Text(const QString& digest);

}  // namespace kv
