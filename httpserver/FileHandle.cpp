/*
 * Keeps one owner per descriptor: a move leaves -1 behind, which close() skips.
 */
#include "httpserver/FileHandle.h"

#include <unistd.h>
#include <utility>

FileHandle::FileHandle(int descriptor, qint64 size)
    : m_descriptor(descriptor)
    , m_size(size)
{
}

FileHandle::FileHandle(FileHandle &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_size(other.m_size)
{
}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    if (this != &other) {
        // Without this the descriptor held so far would leak; the self check keeps it from closing
        // the one being moved.
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = other.m_size;
    }
    return *this;
}

FileHandle::~FileHandle()
{
    close();
}

void FileHandle::close()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}
