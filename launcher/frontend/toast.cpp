// The toast stack of a document: notices appended to its "toast" element fully transparent, then
// slid in from below, stacked over the newer ones, faded out and removed on the window's frames.
#include "launcher/frontend/frontend.h"

#include <cmath>
#include <cstdio>

namespace zvk::launcher {
namespace {

constexpr double entrance_seconds = 0.4;
constexpr double exit_start_seconds = 4.4;
constexpr double exit_seconds = 0.22;
constexpr double longest_step = 0.25;
constexpr double glide_seconds = 0.1;
constexpr float entrance_slide_dp = 96.0f;
constexpr float exit_slide_dp = 12.0f;
constexpr float least_height_dp = 42.0f;
constexpr float spacing_dp = 8.0f;

std::string Decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

/// Whether the element is still one of the container's children (nothing else may be touched:
/// a notice whose container was rebuilt is gone).
bool StillShown(Rml::Element* container, Rml::Element* element) {
    if (container == nullptr) return false;
    for (int i = 0; i < container->GetNumChildren(); ++i) {
        if (container->GetChild(i) == element) return element->GetContext() != nullptr;
    }
    return false;
}

}  // namespace

void Toast::DropOldest() {
    const Entry& oldest = m_entries.front();
    if (m_document != nullptr) {
        Rml::Element* container = m_document->GetElementById("toast");
        if (StillShown(container, oldest.element)) container->RemoveChild(oldest.element);
    }
    m_entries.pop_front();
}

void Toast::Show(Rml::ElementDocument* document, std::string_view text, double now) {
    Rml::Element* container = document != nullptr ? document->GetElementById("toast") : nullptr;
    if (container == nullptr || text.empty()) return;
    if (document != m_document) {
        // Notices of another document are not this one's to remove.
        m_entries.clear();
        m_document = document;
    }
    if (!m_entries.empty() && m_entries.back().text == text && now < m_entries.back().shown + lifetime) return;
    while (!m_entries.empty() && (now >= m_entries.front().shown + lifetime || m_entries.size() >= max_entries)) DropOldest();
    Rml::ElementPtr item = document->CreateElement("div");
    item->SetClass("toast-item", true);
    item->SetInnerRML("<span class=\"notice-dot\"/><span class=\"toast-message\">" + EscapeHtml(text) + "</span>");
    item->SetProperty("opacity", "0");
    Rml::Element* added = container->AppendChild(std::move(item));
    m_entries.push_back({added, std::string(text), now, 0.0f});
    if (m_last_step < 0.0) m_last_step = now;
}

void Toast::Animate(double now, bool reduced_motion) {
    // 1. Expiry.
    while (!m_entries.empty() && now >= m_entries.front().shown + lifetime) DropOldest();
    // 2. The step: a long pause moves the offsets by at most a quarter second's share.
    const double dt = m_last_step < 0.0 ? 0.0 : std::clamp(now - m_last_step, 0.0, longest_step);
    m_last_step = now;
    const float k = reduced_motion ? 1.0f : static_cast<float>(1.0 - std::exp(-dt / glide_seconds));
    if (m_entries.empty() || m_document == nullptr) return;
    Rml::Element* container = m_document->GetElementById("toast");
    const float ratio = m_document->GetContext() != nullptr ? m_document->GetContext()->GetDensityIndependentPixelRatio() : 1.0f;
    // 3. From the newest (at the bottom) up, each pushed up by the newer ones.
    float stacked = 0.0f;
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (!StillShown(container, entry->element)) continue;
        entry->offset += (stacked - entry->offset) * k;
        const double age = std::max(0.0, now - entry->shown);
        double opacity = 1.0;
        double slide = 0.0;
        if (age < entrance_seconds) {
            const double t = age / entrance_seconds;
            const double u = t - 1.0;
            const double eased = 1.0 + 2.70158 * u * u * u + 1.70158 * u * u;
            opacity = t;
            slide = (1.0 - eased) * entrance_slide_dp;
        } else if (age > exit_start_seconds) {
            const double t = std::min(1.0, (age - exit_start_seconds) / exit_seconds);
            opacity = 1.0 - t;
            slide = -exit_slide_dp * t;
        }
        const double y = (reduced_motion ? 0.0 : slide) - entry->offset;
        entry->element->SetProperty("transform", "translate(0dp, " + Decimals(y) + "dp)");
        entry->element->SetProperty("opacity", Decimals(opacity));
        const float height_dp = entry->element->GetOffsetHeight() / (ratio > 0.0f ? ratio : 1.0f);
        stacked += std::max(least_height_dp, height_dp) + spacing_dp;
    }
}

void Ui::ShowToast(std::string_view text) { toast.Show(document, text, toast_clock ? toast_clock() : 0.0); }

}  // namespace zvk::launcher
