// SPDX-License-Identifier: Apache-2.0
#include "views/tab_registry.h"

#include "views/activity/activity_tables_view.h"
#include "views/archive/log_archive_view.h"
#include "views/review/manual_review_view.h"
#include "views/report/report_view.h"
#include "views/storyline/storyline_view.h"
#include "views/summary/summary_view.h"
#include "views/review/system_changes_view.h"
#include "views/review/system_validation_view.h"
#include "views/accounts/users_view.h"

namespace velk {

// Builds a new list on each call, so callers may keep or change their copy. Each row's create is
// make_view of that class, which news the view with the shell's context and the given parent. A
// new tab's position in this list is its position in the console.
std::vector<TabSpec> console_tabs() {
    // Tab order: Storyline, Summary, Printing, External Media, Users, System Changes, Manual
    // Review, System Validation, Event Review, Log Archive, Generate Audit Report.
    std::vector<TabSpec> tabs;
    tabs.push_back({ViewId::Storyline, "Storyline", "Building Storyline Tab", make_view<StorylineView>});
    tabs.push_back({ViewId::Summary, "Summary", "Building Summary Tab", make_view<SummaryView>});
    tabs.push_back({ViewId::Printing, "Printing", "Building Printing Tab", make_view<PrintingView>});
    tabs.push_back({ViewId::ExternalMedia, "External Media", "Building Media Tab", make_view<MediaView>});
    tabs.push_back({ViewId::Users, "Users", "Building Users Tab", make_view<UsersView>});
    tabs.push_back({ViewId::SystemChanges, "System Changes", "Building Changes Tab", make_view<SystemChangesView>});
    tabs.push_back({ViewId::ManualReview, "Manual Review", "Building Manual Review Tab", make_view<ManualReviewView>});
    tabs.push_back({ViewId::SystemValidation, "System Validation", "Building Validation Tab", make_view<SystemValidationView>});
    tabs.push_back({ViewId::EventReview, "Event Review", "Building Event Review Tab", make_view<EventReviewView>});
    tabs.push_back({ViewId::LogArchive, "Log Archive", "Building Archive Tab", make_view<LogArchiveView>});
    tabs.push_back({ViewId::Report, "Generate Audit Report", "Building Report Tab", make_view<ReportView>});
    return tabs;
}

// A function-local static, built once on first call and returned by reference. Its order differs
// from the tab order: Event Review comes first, Storyline seventh and Summary last. Manual Review
// and Report have no entry, so this order reloads neither of them.
const std::vector<ViewId>& refresh_order() {
    static const std::vector<ViewId> order = {
        ViewId::EventReview,   ViewId::Printing,   ViewId::ExternalMedia, ViewId::Users,
        ViewId::SystemChanges, ViewId::LogArchive, ViewId::Storyline,     ViewId::SystemValidation,
        ViewId::Summary,
    };
    return order;
}

}  // namespace velk
