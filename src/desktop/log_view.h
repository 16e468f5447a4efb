// A read-only log: the program appends lines, the user reads, selects and copies. Typing and pasting do
// nothing; Ctrl+X copies without removing anything (the log is the only copy of its lines); F1 and every
// key the view does not use reach the window, whose own shortcuts keep working. The context menu is the
// one set, and an empty menu shows nothing. Main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>

class QMenu;

namespace kv {

class LogView : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr);

    // Appends one line (line breaks of any kind inside it start new lines) and scrolls to the end, at the
    // start of the lines; showing the view does the same.
    void AppendLine(const QString& text);
    void SetBlockTyping(bool block) { blockTyping_ = block; }
    // Not owned; none: no menu.
    void SetContextMenu(QMenu* menu) { menu_ = menu; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    bool blockTyping_ = true;
    QPointer<QMenu> menu_;
};

}  // namespace kv
