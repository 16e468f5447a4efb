// The dialog "Public Test Servers": the notice on what public servers can and cannot show, the choice of
// one of the six, Connect and Cancel. It opens over its owner without blocking the caller (modal for the
// owner only); the answer arrives through the callback: the chosen host, or an empty text for Cancel,
// Escape or closing. The server confirmed is preselected next time. Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kv {

class PublicServerDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 606;
    static constexpr int kHeight = 465;

    using Answer = std::function<void(const QString& host)>;
    // Opens the dialog over `owner`; returns it (it deletes itself once answered).
    static PublicServerDialog* ExecuteDialog(QWidget* owner, Answer answer);
    // The dialog open now, or none.
    static PublicServerDialog* Current();

    QComboBox* servers() const { return cbPubServer_; }
    QPushButton* connectButton() const { return btnConnect_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    QPlainTextEdit* notice() const { return memWarn_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The look of the appearance now: patched as every window is, then the notice's and title's fonts.
    void ApplyLook(bool repatch);

    explicit PublicServerDialog(QWidget* owner);

    QLabel* lblTitle_ = nullptr;
    QLabel* lblSelect_ = nullptr;
    QComboBox* cbPubServer_ = nullptr;
    QPlainTextEdit* memWarn_ = nullptr;
    QPushButton* btnConnect_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QString FHostToConnect;
};

// The notice, paragraphs separated by an empty line.
QString PublicServerNotice();

}  // namespace kv
