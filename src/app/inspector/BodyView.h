#pragma once

#include <QCheckBox>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/common/FileChooser.h"
#include "app/inspector/ImagePreview.h"
#include "app/inspector/PagedTextView.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// One body of the inspector. Text is shown exactly as recorded; a body that is not text is
// shown as a hex dump of its bytes with its size, and an image (PNG, JPEG, GIF, WebP) also as a
// preview above the dump, decoded on a worker thread. "Pretty" lays JSON out one member per
// line, on a worker thread, and swaps it in when it is ready; the window stays responsive
// meanwhile. "Save Body As…" writes the recorded bytes to a file.
class BodyView : public QWidget {
    Q_OBJECT
public:
    enum class Side { request, response };

    BodyView(const Transaction& transaction, Side side, bool pretty, QWidget* parent = nullptr);

    bool isBinary() const { return binary_; }
    // The text on screen (the current page), "(empty)" for an empty body.
    QString shownText() const;
    bool prettyShown() const { return prettyShown_; }
    QCheckBox* prettySwitch() { return prettySwitch_; }
    // The size, type and cut of a body that is not text, and a cut text body's note; null
    // when there is nothing to say.
    QLabel* noteLabel() const { return note_; }
    // "Save Body As…"; null for an empty body.
    QPushButton* saveButton() const { return save_; }
    // What the last save did ("Saved ... to ...", or why it failed); null before the first.
    QLabel* saveStatusLabel() const { return saveStatus_; }
    // The image decoded from the body, once it is ready; null otherwise.
    ImagePreview* imagePreview() const { return preview_; }
    // "PNG image, 640 × 480", or why the image could not be read; null for other bodies.
    QLabel* imageLabel() const { return imageLabel_; }

    // Answers for the user when "Save Body As…" asks where to write.
    void setSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }
    // Asks where to save, then writes the bytes on a worker thread (saveFinished follows).
    void saveBodyAs();

Q_SIGNALS:
    // The user switched pretty printing; the pane keeps the choice for the next selection.
    void prettyToggled(bool on);
    // The pretty text has replaced the body as recorded.
    void prettyReady();
    // The image decode finished: the preview is shown, or the label says why not.
    void imageDecoded();
    // A save finished; `error` is empty when the file holds the bytes.
    void saveFinished(const QString& path, const QString& error);

private:
    struct DecodedImage {
        QImage image;      // at most as large as a preview can be shown
        QSize pixelSize;   // the image's own size
        QString error;     // why there is no image
    };

    void showRecorded();
    void startPretty();
    void onPrettyFinished();
    void startImageDecode();
    void onImageDecoded();
    void onSaveFinished();

    std::shared_ptr<const Transaction> transaction_;
    std::shared_ptr<const std::string> body_;  // aliases the transaction's body
    Side side_;
    bool binary_ = false;
    bool prettyShown_ = false;
    QLabel* empty_ = nullptr;
    QLabel* note_ = nullptr;
    QCheckBox* prettySwitch_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* saveStatus_ = nullptr;
    QLabel* imageLabel_ = nullptr;
    ImagePreview* preview_ = nullptr;
    PagedTextView* text_ = nullptr;
    QString imageFormat_;
    QString savingTo_;
    SaveFileChooser chooseSaveFile_ = saveFileDialog();
    QFutureWatcher<std::optional<std::string>> pretty_;
    QFutureWatcher<DecodedImage> image_;
    QFutureWatcher<QString> saving_;
};

}  // namespace morvalen::app
