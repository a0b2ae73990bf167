// The page handlers, one source file per page family.
#pragma once

#include "lib/http/http.h"

namespace api {

using W = http::ResponseWriter;
using R = http::Request;

// login.cc
http::Handler loginHandler();
// Empties the session's "token" value but leaves "login" and "browser" in place, so the next login
// of the same user from this browser still has its own failure count. A session that cannot be
// read gets 500, and no cookie is written.
http::Handler logoutHandler();
// language.cc
http::Handler languageHandler();
// dashboard.cc
void dashboardHandler(W& w, R& r);
// True for the dashboard's reload of every teacher's hours, and for unsafe methods.
bool dashboardChangesState(const R& r);
// school.cc
void schoolShowHandler(W& w, R& r);
// GET shows the form and POST saves it; for another method the handler writes nothing. POST looks
// the school up by the path's id first and decodes the form onto that record, then redirects with
// 303 to /school/1, whatever the id was.
void schoolUpdateHandler(W& w, R& r);
// subjects.cc
void subjectsHandler(W& w, R& r);
void subjectsAddHandler(W& w, R& r);
void subjectsShowHandler(W& w, R& r);
void subjectsUpdateHandler(W& w, R& r);
void subjectsDeleteHandler(W& w, R& r);
void subjectsImportHandler(W& w, R& r);
void subjectsImportPreviewHandler(W& w, R& r);
void subjectsExportHandler(W& w, R& r);
// classes.cc
void classesHandler(W& w, R& r);
void classesAddHandler(W& w, R& r);
void classesShowHandler(W& w, R& r);
void classesUpdateHandler(W& w, R& r);
void classesDeleteHandler(W& w, R& r);
void classesImportHandler(W& w, R& r);
void classesImportPreviewHandler(W& w, R& r);
void classesExportHandler(W& w, R& r);
// teachers.cc
void teachersCheckUsernameHandler(W& w, R& r);
void teachersHandler(W& w, R& r);
void teachersAddHandler(W& w, R& r);
void teachersDeleteHandler(W& w, R& r);
void teacherShowHandler(W& w, R& r);
void teacherUpdateHandler(W& w, R& r);
void teachersImportHandler(W& w, R& r);
void teachersImportPreviewHandler(W& w, R& r);
void teachersExportHandler(W& w, R& r);
// teachers_subjects.cc
void teacherSubjectsAdd(W& w, R& r);
void teachersSubjectsDelete(W& w, R& r);
// teachers_classes.cc
void teacherClassesAdd(W& w, R& r);
void teachersClassesDelete(W& w, R& r);
// dependents.cc
void teachersDependentsHandler(W& w, R& r);
void classesDependentsHandler(W& w, R& r);
void subjectsDependentsHandler(W& w, R& r);
// bulk.cc
void activitiesBulkHandler(W& w, R& r);
void classesBulkHandler(W& w, R& r);
void subjectsBulkHandler(W& w, R& r);
void teachersBulkHandler(W& w, R& r);
// activities.cc
void activitiesHandler(W& w, R& r);
void activitiesAddHandler(W& w, R& r);
void activitiesUpdateHandler(W& w, R& r);
void activitiesDeleteHandler(W& w, R& r);
void activitiesImportHandler(W& w, R& r);
void activitiesImportPreviewHandler(W& w, R& r);
void activitiesExportHandler(W& w, R& r);
// imports.cc
void importsHandler(W& w, R& r);
// Redirects to /imports with 303 whether or not the import was undone, so the notice alone tells
// the outcome. It names at most five problems: with 8, five are described and the text ends in
// "and 3 more".
void importsUndoHandler(W& w, R& r);
// timetable.cc
void timetableStartHandler(W& w, R& r);
void timetableProgressHandler(W& w, R& r);
void timetableCancelHandler(W& w, R& r);
void timetableHandler(W& w, R& r);
void timetableWeekHandler(W& w, R& r);
void timetableSplitHandler(W& w, R& r);
void timetableMoveHandler(W& w, R& r);
// health.cc
void healthzHandler(W& w, R& r);
// Checks access itself, before any figure is gathered, so a refused request gets 403 without
// reading the pool's state.
void metricsHandler(W& w, R& r);

}  // namespace api
