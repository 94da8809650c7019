/*
 * Writes a file so that its name shows either the old content or the complete new one. open()
 * creates a temporary file beside the target, write() fills it, and commit() syncs it and renames
 * it over the target; without a commit, the destructor removes it. Character devices and pipes are
 * written directly instead, with no temporary file. The first error of open() or write() ends in
 * m_error, which commit() checks before it replaces anything.
 */
#include "platform/modelling/ReplacingFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brel
{
namespace
{
// The process's file creation mask, read without changing it (umask() would, for every thread).
mode_t CreationMask()
{
    // Read once, on first use; later changes of the mask are not seen.
    static const mode_t mask = []
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        // The value is octal: "Umask:" followed by a tab and 0022 parses to 022, as strtoul skips
        // the tab.
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        // Used when the line can't be found; new files then get 0666 & ~022 = 0644.
        return static_cast<mode_t>(022);
    }();
    return mask;
}

QString Reason()
{
    // Call it before anything else that may change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

ReplacingFile::ReplacingFile(const QString& path) : m_path(path) {}

ReplacingFile::~ReplacingFile()
{
    cancelWriting();
}

bool ReplacingFile::open()
{
    cancelWriting();
    m_error.clear();
    if (m_path.isEmpty())
    {
        m_error = QStringLiteral("no file name");
        return false;
    }
    const QByteArray name = QFile::encodeName(m_path);
    struct stat existing
    {
    };
    // lstat does not follow links, so a symbolic link is itself replaced by the rename. A missing
    // target goes on to the temporary file.
    if (::lstat(name.constData(), &existing) == 0)
    {
        // Renaming over a device node would put a plain file in its place.
        if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))
        {
            // A pipe nobody reads would hold the open for ever: it fails at once instead.
            const bool pipe = S_ISFIFO(existing.st_mode);
            m_fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (pipe ? O_NONBLOCK : 0));
            if (m_fd < 0)
            {
                m_error = pipe && errno == ENXIO ? QStringLiteral("no process reads the pipe") : Reason();
                return false;
            }
            // Back to blocking mode, so that a full pipe makes write() wait rather than fail with
            // EAGAIN.
            if (pipe && ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
            {
                m_error = Reason();
                cancelWriting();
                return false;
            }
            m_direct = true;
            return true;
        }
        if (S_ISBLK(existing.st_mode) || S_ISSOCK(existing.st_mode))
        {
            m_error = QStringLiteral("not a regular file");
            return false;
        }
    }
    const QFileInfo info(m_path);
    // Same folder as the target, because rename cannot cross file systems.
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                           QStringLiteral(".XXXXXX"));
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0)
    {
        m_error = Reason();
        return false;
    }
    m_tempPath = pattern;
    // mkostemp makes the file private; the final file gets the mode a plain create would give it.
    if (::fchmod(m_fd, 0666 & ~CreationMask()) != 0)
    {
        m_error = Reason();
        cancelWriting();
        return false;
    }
    return true;
}

qint64 ReplacingFile::write(const char* data, qint64 size)
{
    if (m_fd < 0)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the file is not open");
        return -1;
    }
    qint64 done = 0;
    // The system may take fewer bytes than asked, so the rest is offered again.
    while (done < size)
    {
        const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            m_error = n < 0 ? Reason() : QStringLiteral("nothing written");
            return -1;
        }
        done += n;
    }
    return done;
}

bool ReplacingFile::commit()
{
    if (m_fd < 0)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the file is not open");
        return false;
    }
    if (m_direct)
    {
        // Bytes already sent to a device or pipe can't be taken back; an earlier write error only
        // makes the result false.
        const bool written = m_error.isEmpty();
        const int closed = ::close(m_fd);
        m_fd = -1;
        m_direct = false;
        if (written && closed != 0)
            m_error = Reason();
        return written && closed == 0;
    }
    // Syncing before the rename keeps a crash from leaving the final name on incomplete data.
    if (!m_error.isEmpty() || ::fsync(m_fd) != 0)
    {
        if (m_error.isEmpty())
            m_error = Reason();
        cancelWriting();
        return false;
    }
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 || std::rename(m_tempPath.constData(), QFile::encodeName(m_path).constData()) != 0)
    {
        m_error = Reason();
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        return false;
    }
    m_tempPath.clear();
    return true;
}

// Keeps m_error, so callers can still read the cause. After a successful commit() there is nothing
// left to undo.
void ReplacingFile::cancelWriting()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    m_direct = false;
    if (!m_tempPath.isEmpty())
    {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
}
} // namespace brel
