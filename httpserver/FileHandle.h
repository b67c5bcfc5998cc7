#pragma once

#include <QtGlobal>

// Owns one open file descriptor and closes it when it goes; move-only. Holds the size the
// file had when it was opened.
class FileHandle
{
public:
    FileHandle() = default;
    FileHandle(int descriptor, qint64 size);
    FileHandle(FileHandle &&other) noexcept;
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle();

    bool isOpen() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }
    // The size at open time.
    qint64 size() const { return m_size; }
    // Closes the descriptor now (nothing when none is open).
    void close();

private:
    int m_descriptor = -1;
    qint64 m_size = 0;
};
