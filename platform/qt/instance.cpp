#include "platform/qt/instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace lumbrevane::platform::qt {
namespace {

constexpr char lockName[] = "app.lumbrevane.Lumbrevane.lock";
constexpr char socketName[] = "app.lumbrevane.Lumbrevane.reopen";
constexpr QByteArrayView request = "reopen\n";

// The running instance listens right after taking the lock; these bound the wait for that moment.
constexpr int connectAttempts = 20;
constexpr int connectPauseMs = 100;
constexpr int ioTimeoutMs = 1000;

}  // namespace

SingleInstance::SingleInstance(QString folder) : folder(std::move(folder)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::runtimeFolder() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }

bool SingleInstance::claim() {
  if (folder.isEmpty() || !QDir().mkpath(folder))
    return true;
  lock = std::make_unique<QLockFile>(QDir(folder).filePath(lockName));
  // Held for the life of the process; only a dead holder makes it stale, never its age.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) {
    const bool otherRuns = lock->error() == QLockFile::LockFailedError;
    lock.reset();
    return !otherRuns;
  }
  const QString path = QDir(folder).filePath(socketName);
  QLocalServer::removeServer(path);  // left by an instance that died; we hold the lock, so no one listens
  server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server->nextPendingConnection())
      take(peer);
  });
  server->listen(path);  // when it cannot listen, reopening is all that is lost
  return true;
}

void SingleInstance::take(QLocalSocket* peer) {
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  auto read = [this, peer] {
    if (peer->canReadLine()) {
      if (peer->readLine(64) == request)
        emit reopenRequested();
      peer->disconnectFromServer();
    } else if (peer->bytesAvailable() > request.size()) {
      peer->abort();  // not a request of ours
      peer->deleteLater();
    }
  };
  connect(peer, &QLocalSocket::readyRead, peer, read);
  read();
}

bool SingleInstance::askToReopen() {
  if (folder.isEmpty())
    return false;
  const QString path = QDir(folder).filePath(socketName);
  for (int attempt = 0; attempt < connectAttempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(ioTimeoutMs)) {
      socket.write(request.data(), request.size());
      const bool sent = socket.waitForBytesWritten(ioTimeoutMs);
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(connectPauseMs);
  }
  return false;
}

}  // namespace lumbrevane::platform::qt
