// Test devices that read like a pipe, fail, or trickle bytes one at a time.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <algorithm>
#include <random>

// A device that can only be read in order, like a pipe, and hands its bytes
// out a few at a time, as a pipe does when its writer is slow.
class TrickleDevice : public QIODevice {
public:
    TrickleDevice(QByteArray text, unsigned seed) : bytes(std::move(text)), random(seed) {}

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes.size() - position + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* into, qint64 most) override {
        const qint64 size =
            std::min({most, qint64(bytes.size() - position), qint64(1 + random() % 200)});
        std::copy(bytes.constData() + position, bytes.constData() + position + size, into);
        position += static_cast<int>(size);
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes;
    int position = 0;
    std::mt19937 random;
};

// A buffer whose size() says more than it holds, as sysfs says 4096 for
// every file; or, with `shrinks`, says it until a read or a seek finds the
// end and less from then on, as a file does that shrinks while it is read.
class OverstatedBuffer : public QBuffer {
public:
    OverstatedBuffer(QByteArray* bytes, qint64 statedSize, bool shrinks)
        : QBuffer(bytes), stated(statedSize), shrinksAtTheEnd(shrinks) {}

    qint64 size() const override { return shrunk ? QBuffer::size() : stated; }
    // Past the bytes it holds there is nothing to seek to.
    bool seek(qint64 place) override {
        if (place > QBuffer::size()) {
            shrunk = shrunk || shrinksAtTheEnd;
            return false;
        }
        return QBuffer::seek(place);
    }

protected:
    qint64 readData(char* into, qint64 most) override {
        const qint64 got = QBuffer::readData(into, most);
        shrunk = shrunk || (shrinksAtTheEnd && got == 0);
        return got;
    }

private:
    qint64 stated;
    bool shrinksAtTheEnd;
    bool shrunk = false;
};
