#pragma once

#include "documents/capturelibrary.h"
#include "platform/trash.h"

#include <QDir>
#include <QFuture>
#include <QImage>
#include <QPromise>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kelvaro::test {

// A Trash that deletes what it is given, or refuses.
struct FakeTrash : Trash {
    bool refuse = false;
    QStringList moved;
    void moveToTrash(const QString& path) override
    {
        if (refuse)
            throw TrashError("refused");
        moved << path;
        QDir(path).removeRecursively();
    }
};

// A text recognizer that answers at once with a fixed text, or keeps each request open until the test answers
// it.
struct FakeRecognizer {
    bool answerAtOnce = true;
    std::optional<QString> answer = QStringLiteral("识别的文字");
    std::vector<QImage> images;
    std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> open;

    CaptureLibrary::Recognizer recognizer()
    {
        return [this](const QImage& image) {
            images.push_back(image);
            auto promise = std::make_shared<QPromise<std::optional<QString>>>();
            promise->start();
            QFuture<std::optional<QString>> future = promise->future();
            if (answerAtOnce) {
                promise->addResult(answer);
                promise->finish();
            } else {
                open.push_back(promise);
            }
            return future;
        };
    }
    void finishOpen(std::size_t index, std::optional<QString> text)
    {
        open[index]->addResult(text);
        open[index]->finish();
    }
};

} // namespace kelvaro::test
