#pragma once

// Naming the case of a table a Qt test failed in.

#include <string>

#include <QDebug>
#include <QString>
#include <QtTest>

namespace quorvel::testing {

/// Kept while a test runs one case of a table: when the test function has failed by the time it
/// goes (a failed check returns at once), the case's name is printed beside the failure.
class Trace {
  public:
    explicit Trace(QString what) : what_(std::move(what)) {}
    explicit Trace(const char* what) : what_(QString::fromUtf8(what)) {}
    explicit Trace(const std::string& what) : what_(QString::fromStdString(what)) {}
    explicit Trace(qint64 what) : what_(QString::number(what)) {}
    ~Trace() {
        if (QTest::currentTestFailed()) qWarning().noquote() << "   in case:" << what_;
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

  private:
    QString what_;
};

}  // namespace quorvel::testing
