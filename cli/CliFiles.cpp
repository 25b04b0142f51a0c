#include "CliFiles.h"

#include "Exception.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

QString QName(const std::string& name)
{
    return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}

std::string WithReason(std::string text, const std::string& reason)
{
    if (!reason.empty())
        text += " (" + reason + ")";
    return text;
}

std::string Reason(const QFileDevice& file)
{
    return file.errorString().toStdString();
}

} // namespace

std::string FileDisplayName(const std::string& name)
{
    return name == "-" ? std::string("standard input") : name;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& name)
{
    std::vector<std::uint8_t> bytes;
    if (name == "-") {
        std::uint8_t block[65536];
        for (;;) {
            const std::size_t got = std::fread(block, 1, sizeof block, stdin);
            bytes.insert(bytes.end(), block, block + got);
            if (got < sizeof block)
                break;
        }
        if (std::ferror(stdin))
            throw Exception(
                WithReason("Error while reading standard input.", std::strerror(errno)));
        return bytes;
    }
    QFile file(QName(name));
    if (QFileInfo(file).isDir())
        throw Exception(WithReason("Could not open " + name, "it is a folder"));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(WithReason("Could not open " + name, Reason(file)));
    try {
        const qint64 size = file.size();
        bytes.resize(static_cast<std::size_t>(size));
        const qint64 got = size == 0 ? 0 : file.read(reinterpret_cast<char*>(bytes.data()), size);
        if (got != size)
            throw Exception(
                WithReason("Error while reading " + name + " from disk.", Reason(file)));
    } catch (const std::bad_alloc&) {
        throw Exception("Not enough memory to load " + name);
    }
    return bytes;
}

TLineReader::TLineReader(const std::string& name) : Name_(FileDisplayName(name))
{
    if (name == "-") {
        File_ = stdin;
        return;
    }
    if (QFileInfo(QName(name)).isDir())
        throw Exception(WithReason("Could not open " + name, "it is a folder"));
    File_ = std::fopen(name.c_str(), "rb");
    if (!File_)
        throw Exception(WithReason("Could not open " + name, std::strerror(errno)));
    OwnsFile_ = true;
}

TLineReader::~TLineReader()
{
    if (OwnsFile_)
        std::fclose(File_);
}

bool TLineReader::Next(std::string& line)
{
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::getc(File_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (c == EOF && std::ferror(File_)) {
        const std::string reason = std::strerror(errno);
        throw Exception(WithReason(Name_ == "standard input"
                                       ? std::string("Error while reading standard input.")
                                       : "Error while reading " + Name_ + " from disk.",
                                   reason));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

std::size_t TLineReader::Read(void* buffer, std::size_t count)
{
    const std::size_t got = std::fread(buffer, 1, count, File_);
    if (got < count && std::ferror(File_)) {
        const std::string reason = std::strerror(errno);
        throw Exception(WithReason(Name_ == "standard input"
                                       ? std::string("Error while reading standard input.")
                                       : "Error while reading " + Name_ + " from disk.",
                                   reason));
    }
    return got;
}

TOutputFile::TOutputFile(const std::string& name) : Name_(name), ToStdout_(name == "-")
{
    if (ToStdout_)
        return;
    if (QFileInfo(QName(name)).isDir())
        throw Exception(WithReason("Could not open " + name, "it is a folder"));
    Save_ = std::make_unique<QSaveFile>(QName(name));
    if (!Save_->open(QIODevice::WriteOnly))
        throw Exception(WithReason("Could not open " + name, Reason(*Save_)));
}

TOutputFile::~TOutputFile()
{
    Discard();
}

void TOutputFile::Write(const void* data, std::size_t count)
{
    if (count == 0)
        return;
    if (Closed_)
        throw Exception("Error while writing to " + Name_ + " (the file is already closed)");
    if (ToStdout_) {
        if (std::fwrite(data, 1, count, stdout) != count)
            WriteFailed(std::strerror(errno));
        return;
    }
    if (Save_->write(static_cast<const char*>(data), static_cast<qint64>(count)) !=
        static_cast<qint64>(count))
        WriteFailed(Reason(*Save_));
}

void TOutputFile::Commit()
{
    if (Closed_)
        return;
    if (ToStdout_) {
        if (std::fflush(stdout) != 0)
            WriteFailed(std::strerror(errno));
        Closed_ = true;
        return;
    }
    if (!Save_->commit())
        WriteFailed(Reason(*Save_));
    Save_.reset();
    Closed_ = true;
}

void TOutputFile::Discard() noexcept
{
    if (Save_)
        Save_->cancelWriting();
    Save_.reset();
    Closed_ = true;
}

void TOutputFile::WriteFailed(const std::string& reason) const
{
    throw Exception(WithReason(
        "Error while writing to " + (ToStdout_ ? std::string("standard output") : Name_), reason));
}
