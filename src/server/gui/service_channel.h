// The receiving end of the channel from the service instance: one socketpair(AF_UNIX, SOCK_DGRAM) per
// launch. The child's end is handed to the launched service instance; our end is watched by a
// QSocketNotifier on the thread that opened it.
//
// A datagram is accepted only when the kernel's credentials (SO_PASSCRED) name the expected sender's pid
// and our uid, it is exactly TInterMsg::kSize bytes long and its kind is 1 to 5; anything else is dropped
// unread. Opening a new channel drops whatever the previous child left unread.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "server/service/inter_msg.h"

class QSocketNotifier;
struct ucred;

namespace kv {

class ServiceChannel : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(const TInterMsg&)>;

    explicit ServiceChannel(Handler handler, QObject* parent = nullptr);
    ~ServiceChannel() override;

    // Replaces the channel by a fresh one and returns the child's end (close-on-exec; the launcher keeps
    // it open in the child), or -1 with a reason in error. No sender is accepted until SetSender.
    int Open(std::string& error);
    // The pid whose datagrams count from now on.
    void SetSender(pid_t pid) { sender_ = pid; }
    // Closes the child's end in this process once the child holds its copy.
    void CloseChildEnd();
    void Close();

    // Reads every datagram waiting (a bounded number per call) and hands the accepted ones on.
    void ReadPending();

  private:
    void Accept(const std::uint8_t* data, std::size_t size, int flags, const ::ucred* cred);

    Handler handler_;
    UniqueFd ourEnd_;
    UniqueFd childEnd_;
    pid_t sender_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kv
