#pragma once

#include <QLibrary>
#include <QString>

#include <mutex>
#include <utility>

namespace plimor {

// A library of the system opened on the first call that needs it instead of
// linked: a process that never needs it (the sign-in screen never reads an
// archive) never maps it, nor the libraries it pulls in. Once opened it
// stays, so its functions may be kept anywhere. Safe from any thread.
class SystemLibrary {
public:
    // `fileName` as the loader knows it, with its interface version
    // ("libarchive.so.13").
    explicit SystemLibrary(QString fileName) : _fileName(std::move(fileName)) {}

    // The function `name` with the type of its declaration `Function`, or
    // nullptr when the library or the function cannot be found.
    template <typename Function>
    Function *find(const char *name)
    {
        return reinterpret_cast<Function *>(resolve(name));
    }

private:
    QFunctionPointer resolve(const char *name);

    QString _fileName;
    std::mutex _mutex;
    QLibrary _library;
    bool _tried = false;
};

} // namespace plimor
