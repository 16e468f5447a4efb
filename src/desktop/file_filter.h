// File-dialog filters in the form "HTML files (*.htm)|*.htm|All files (*.*)|*.*": pairs of description
// and pattern joined by "|". Pure functions.
#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The extensions, without dots, of every pattern at an odd position. "*.*" and patterns that do not start
// with "*." give none; "*.htm; *.html" gives both. Empty: every file type is accepted.
QStringList ParseFileFilter(const QString& filter);

// The dialog's name filters: one "description (*.a *.b)" per pair, "*" for "*.*".
QStringList NameFilters(const QString& filter);

// `path` with "." + defaultExt appended when its file name has no extension and defaultExt is not empty;
// a leading dot of defaultExt is not doubled.
QString ApplyDefaultExt(const QString& path, const QString& defaultExt);

}  // namespace kv
