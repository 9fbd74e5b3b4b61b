// One running instance per user, and the channel by which a later launch asks it to show its window again.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace lumbrevane::platform::qt {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The lock and the socket are kept in `folder`, which must be reachable by this user only.
  explicit SingleInstance(QString folder = runtimeFolder());
  ~SingleInstance() override;

  // The user's runtime folder ($XDG_RUNTIME_DIR, or Qt's private stand-in for it).
  static QString runtimeFolder();

  // True when this process is now the running instance and takes reopen requests; false when another live
  // process is. A folder that cannot be used leaves this process running alone: true.
  bool claim();

  // Tells the running instance to reopen, waiting a little while it is still starting; false when it could
  // not be reached.
  bool askToReopen();

 signals:
  void reopenRequested();

 private:
  void take(QLocalSocket* peer);

  const QString folder;
  std::unique_ptr<QLockFile> lock;
  QLocalServer* server = nullptr;
};

}  // namespace lumbrevane::platform::qt
