// Text as an editor shows it: a fixed-width font, lines not wrapped, and the line numbers in a
// gutter on the left. Read-only.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace rpq {

class CodeView : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit CodeView(QWidget* parent = nullptr);

    // The gutter's width: room for the digits of the last line's number and a margin.
    int GutterWidth() const;
    QWidget* Gutter() const { return gutter_; }
    // The number of the first line shown at the top.
    int FirstVisibleLine() const;

    void PaintGutter(QPaintEvent* event);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void UpdateGutterWidth();
    void UpdateGutter(const QRect& rect, int dy);

    QWidget* gutter_ = nullptr;
};

}  // namespace rpq
