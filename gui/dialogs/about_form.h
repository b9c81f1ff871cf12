#pragma once
// TAboutForm: the About box. Frees itself when closed (WA_DeleteOnClose).
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QUrl;
namespace Ui {
class TAboutForm;
}

namespace gui {

class TAboutForm : public QDialog {
  Q_OBJECT
public:
  explicit TAboutForm(QWidget *owner);
  ~TAboutForm() override;

  QLabel *Comments() const;
  // Opens the maker's web address; the desktop's browser by default.
  static std::function<void(const QUrl &)> &UrlOpener();

private:
  std::unique_ptr<Ui::TAboutForm> ui_;
};

} // namespace gui
