// Small makers for the pages' controls: each names the control, sets its text and range and returns it
// unparented in a layout sense (the caller puts it into a layout). Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QStyle>

#include "desktop/own_icons.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

namespace kv {

class ComboBox;
class SpinBox;

QLabel* MakeLabel(QWidget* parent, const QString& text, const char* name = nullptr);
ComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items, int selected = 0);
SpinBox* MakeSpin(QWidget* parent, const char* name, int lo, int hi, int value);
QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, bool checked);
QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& text, bool checked);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text);
// A flat icon button with a tooltip; `glyph` is its symbol.
QToolButton* MakeTool(QWidget* parent, const char* name, const QString& glyph, const QString& hint);
// A flat icon button with the program's own icon, in the text colour of the look (RecolourIconTools).
QToolButton* MakeIconTool(QWidget* parent, const char* name, OwnIcon icon, const QString& hint);
// Draws the icons of every such button under `root` again in `colour`.
void RecolourIconTools(QWidget* root, const QColor& colour);
QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title);
QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength);

// The traffic classes and protocol choices, shared by the Dashboard and the task editor.
QStringList QoSTexts();
QStringList ProtoTexts();

}  // namespace kv
