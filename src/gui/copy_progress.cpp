// The progress dialog of a long copy, shown late and updated at a bounded rate.
#include "copy_progress.hpp"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/progdlg.h>  // wxGenericProgressDialog, on every platform

#include <algorithm>
#include <iterator>
#include <string>

#include "limpa/user_texts.hpp"

namespace limpa::gui {

namespace {

int share_read(std::uint64_t bytes_read, std::uint64_t source_size) {
    const double share = static_cast<double>(bytes_read) / static_cast<double>(source_size);
    return static_cast<int>(std::min(share, 1.0) * (gauge_range - 1));
}

// "1,5 GB", as Brazilian Portuguese writes it, with a decimal comma, in the units of the system's
// file manager: Explorer's KB is 1024 bytes, GNOME's and KDE's are 1000.
wxString amount(std::uint64_t bytes) {
#ifdef _WIN32
    constexpr double unit_step = 1024;
#else
    constexpr double unit_step = 1000;
#endif
    constexpr const wchar_t* units[] = {L"bytes", L"KB", L"MB", L"GB", L"TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= unit_step && unit + 1 < std::size(units)) {
        value /= unit_step;
        ++unit;
    }
    // Whole bytes through the standard library: "%llu" is not read alike by every C runtime.
    wxString text = unit == 0 ? wxString(std::to_string(bytes)) : wxString::Format(L"%.1f", value);
    text.Replace(L".", L",");
    return text + L" " + units[unit];
}

}  // namespace

std::unique_ptr<wxGenericProgressDialog> open_progress_dialog(const wxString& message,
                                                              wxWindow* parent, const char* name) {
    auto dialog = std::make_unique<wxGenericProgressDialog>(
        CopyProgress::caption, message, gauge_range, parent,
        wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_SMOOTH);
    dialog->SetName(name);
    if (auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL))) {
        cancel->SetLabel(wxString::FromUTF8(texts::cancel_label));
        cancel->SetDefault();
        cancel->SetFocus();
    }
    dialog->Layout();
    return dialog;
}

wxString shortened_to_fit(const wxString& file_name, const wxWindow& window, int width) {
    wxClientDC context(const_cast<wxWindow*>(&window));
    context.SetFont(window.GetFont());
    return wxControl::Ellipsize(file_name, context, wxELLIPSIZE_MIDDLE, width);
}

CopyProgress::CopyProgress(wxWindow* parent, const wxString& file_name)
    : parent_(parent),
      file_name_(shortened_to_fit(file_name, *parent, parent->FromDIP(widest_name))) {}

CopyProgress::~CopyProgress() = default;

void CopyProgress::close() noexcept { dialog_.reset(); }

bool CopyProgress::update(std::uint64_t bytes_read, std::uint64_t source_size) {
    const auto now = Clock::now();
    if (now - started_ < delay_before_showing) return true;
    // The last report, before the result is written out, is always shown: the next may be
    // seconds away.
    const bool all_read = source_size != 0 && bytes_read >= source_size;
    if (dialog_ && !all_read && now - last_update_ < time_between_updates) {
        return !dialog_->WasCancelled();
    }
    last_update_ = now;
    const wxString message =
        L"Removendo as linhas em branco de \u201C" + file_name_ + L"\u201D\u2026\n" +
        (all_read           ? wxString(writing_out)
         : source_size == 0 ? amount(bytes_read) + L" lidos"
                            : amount(bytes_read) + L" de " + amount(source_size) + L" lidos");
    if (!dialog_) {
        dialog_ = open_progress_dialog(message, parent_, name);
        parent_->Enable();  // disabled, it would ignore its close button
    }
    // Both process the dialog's events, a click on "Cancelar" among them.
    return source_size == 0 ? dialog_->Pulse(message)
                            : dialog_->Update(share_read(bytes_read, source_size), message);
}

}  // namespace limpa::gui
