#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/common/FileChooser.h"
#include "app/inspector/PagedTextView.h"

namespace morvalen::app {

// A body that is not text, where a request or response is edited: never shown or edited as
// text, which would lose bytes. The original bytes stay by default (a read-only hex dump, with
// a note the owner words); "Replace from File…" takes a file's bytes instead, "Edit as Hex"
// opens the bytes as hex text, and "Use Original" goes back to the original.
class BinaryBodyEditor : public QWidget {
    Q_OBJECT
public:
    enum class Mode { original, file, hex };
    // Bodies up to this size can be edited as hex (three characters a byte).
    static constexpr std::size_t hexEditLimit = 1 << 20;
    // Files up to this size can replace a body: what the proxy collects and the record keeps.
    static constexpr std::size_t fileLimit = std::size_t{64} * 1024 * 1024;

    explicit BinaryBodyEditor(QWidget* parent = nullptr);

    // Shows `original` as the body; `keptNote` says what happens to it while it is kept. An
    // original that lost bytes (an earlier version's text record) cannot be sent or edited as
    // it is: `lostBytes` says why, and only a file can replace it.
    void load(std::shared_ptr<const std::string> original, const QString& keptNote, const QString& lostBytes = {});

    Mode mode() const { return mode_; }
    // The bytes chosen instead of the original: a file's, or the hex text read back. Nothing
    // while the original is kept; nothing with `problem` set when the hex cannot be read or the
    // original lost bytes.
    struct Replacement {
        std::shared_ptr<const std::string> bytes;
        QString problem;
    };
    Replacement replacement() const;
    // The hex text as typed (hex mode).
    std::string hexText() const;
    // The replacing file's bytes (file mode); null otherwise.
    std::shared_ptr<const std::string> fileBytes() const { return mode_ == Mode::file ? shown_ : nullptr; }
    // Shows why the body cannot be sent, under it; empty clears.
    void showProblem(const QString& problem);

    void replaceFromFile();
    void editAsHex();
    void useOriginal();
    void setOpenFileChooser(OpenFileChooser chooser) { chooseOpenFile_ = std::move(chooser); }

    QPushButton& replaceButton() { return *replace_; }
    QPushButton& editHexButton() { return *editHex_; }
    QPushButton& useOriginalButton() { return *useOriginal_; }
    QPlainTextEdit& hexEditor() { return *hexEditor_; }
    PagedTextView& dump() { return *dump_; }
    QLabel& noteLabel() { return *note_; }
    QLabel& problemLabel() { return *problem_; }

Q_SIGNALS:
    // The mode or the hex text changed.
    void edited();

private:
    void setMode(Mode mode);

    Mode mode_ = Mode::original;
    std::shared_ptr<const std::string> original_;
    std::shared_ptr<const std::string> shown_;  // the original or the file's bytes
    QString keptNote_;
    QString lostBytes_;
    QString fileName_;
    OpenFileChooser chooseOpenFile_ = openFileDialog();
    QLabel* note_;
    QPushButton* replace_;
    QPushButton* editHex_;
    QPushButton* useOriginal_;
    PagedTextView* dump_;
    QPlainTextEdit* hexEditor_;
    QLabel* problem_;
};

}  // namespace morvalen::app
