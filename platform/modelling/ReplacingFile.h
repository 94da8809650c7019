#pragma once

#include <QByteArray>
#include <QString>

namespace brel
{
// Writes a file through a temporary file in the target folder that replaces the final name once complete.
// Unlike QSaveFile it never follows a symbolic link at the final name: the name itself is replaced, and
// what a link there pointed to stays untouched. A failed or abandoned write leaves nothing behind.
// A character device or a pipe at the name (/dev/null, a FIFO) is written straight into, never replaced by
// a file; a block device or a socket there is refused.
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file; the target folder must exist.
    bool open();
    // All of `size` bytes, or -1 (errorString then says why; a file-size limit gives "File too large").
    qint64 write(const char* data, qint64 size);
    qint64 write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Flushes to disk and renames into place (a device or pipe written into is only closed).
    bool commit();
    void cancelWriting();

    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QByteArray m_tempPath;
    int m_fd = -1;
    bool m_direct = false; // writing into the device or pipe at the name
    QString m_error;
};
} // namespace brel
