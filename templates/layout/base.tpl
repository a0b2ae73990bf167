{{define "base" -}}
<!DOCTYPE html>
<html lang="{{lang}}">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{block "title" .}}Orvane{{end}} · Orvane</title>
  <link rel="icon" href="/favicon.svg" type="image/svg+xml">
  <link rel="stylesheet" href="/css/orvane.css">
  <script type="module" src="/js/orvane.js"></script>
  <script type="module" src="/js/layout.js"></script>
  <script type="module" src="/js/lists.js"></script>
  {{template "messages"}}
</head>
<body>
  <a class="skip" href="#main">{{T "Skip to content"}}</a>
  <header class="top">
    <a class="brand" href="/">Orvane</a>
    <button type="button" class="menu-button" data-menu-button aria-controls="menu" aria-expanded="true" hidden>{{T "Menu"}}</button>
    <div class="menu" id="menu">
      <nav aria-label="{{T "Main"}}">
        <ul>
          <li><a href="/"{{block "current-dashboard" .}}{{end}}>{{T "Dashboard"}}</a></li>
          <li><a href="/teachers"{{block "current-teachers" .}}{{end}}>{{T "Teachers"}}</a></li>
          <li><a href="/classes"{{block "current-classes" .}}{{end}}>{{T "Classes"}}</a></li>
          <li><a href="/subjects"{{block "current-subjects" .}}{{end}}>{{T "Subjects"}}</a></li>
          <li><a href="/activities"{{block "current-activities" .}}{{end}}>{{T "Activities"}}</a></li>
          <li><a href="/school/1"{{block "current-school" .}}{{end}}>{{T "School"}}</a></li>
          <li><a href="/imports"{{block "current-imports" .}}{{end}}>{{T "Imports"}}</a></li>
        </ul>
      </nav>
      <a class="logout" href="/logout">{{T "Log out"}}</a>
      {{template "language-switch"}}
    </div>
  </header>
  <p class="print-head" aria-hidden="true"><span data-print-school>Orvane</span> <span data-print-date></span></p>
  <main id="main">
    {{template "notice"}}
    {{block "content" .}}{{end}}
  </main>
</body>
</html>
{{- end}}

{{/* The one-time message of the request: what the last action did. */}}
{{define "notice"}}{{with notice}}<p class="notice" role="status" data-notice>{{.}}</p>{{end}}{{end}}

{{/* The texts of the page scripts (dist/js), in the page's language. */}}
{{define "messages" -}}
<script type="application/json" id="messages">{
  "ok": {{T "OK"}},
  "cancel": {{T "Cancel"}},
  "close": {{T "Close"}},
  "details": {{T "Details"}},
  "sessionEnded": {{T "Your session has ended, so nothing was done."}},
  "logInAgain": {{T "Log in again"}},
  "keptAfterLogin": {{T "What you typed is kept: log in again and the form comes back filled in."}},
  "restored": {{T "What you typed before the session ended is back in the form. Check it and save."}},
  "deleteFailed": {{T "The record could not be deleted."}},
  "removeFailed": {{T "It could not be taken away."}},
  "assignFailed": {{T "Nothing was given."}},
  "gone": {{T "This record was deleted meanwhile."}},
  "toList": {{T "Back to the list"}},
  "listFailed": {{T "The list could not be loaded."}},
  "nothingLeft": {{T "Nothing left to give."}},
  "chooseOne": {{T "Choose at least one."}},
  "usernameUnchanged": {{T "User name: {username} (unchanged)."}},
  "usernameFree": {{T "User name: {username}."}},
  "usernameNext": {{T "User name: {username} ({taken} belongs to another teacher)."}},
  "usernameUnknown": {{T "User name: {username}. Whether another teacher has it could not be checked."}},
  "import.note.bom": {{T "The mark some programs put at the start of a file (byte-order mark) was removed."}},
  "import.note.encoding": {{T "The file is in the {encoding} encoding; it was converted to UTF-8."}},
  "import.note.separator": {{T "The columns are separated by {separator}; they were rewritten with commas."}},
  "import.note.renamed": {{T "Column headers read as: {list}."}},
  "import.note.blankRows": {{T "Empty rows left out: {count}."}},
  "import.note.sheet": {{T "Read from the sheet «{sheet}», the first of the workbook."}},
  "import.note.otherSheets": {{T "Other sheets left out: {count}."}},
  "import.notSpreadsheet": {{T "This is not a spreadsheet or CSV file. Choose a file saved as .xlsx, .ods or .csv."}},
  "import.readerMissing": {{T "The program that reads workbooks could not be loaded: check the connection and choose the file again."}},
  "import.oldExcel": {{T "This workbook is in the Excel format before 2007 (.xls), which is not read here. Save it as .xlsx, .ods or .csv and choose that file."}},
  "import.warning.tooLong": {{T "Line {line}: the {column} value has {length} characters, more than the {longest} a value can hold; the database will refuse that row or cut the value."}},
  "import.problem.empty": {{T "The file is empty."}},
  "import.problem.missing": {{T "The file has no {missing} column. Its columns are: {header}. It needs: {needed}."}},
  "import.problem.twice": {{T "More than one column is {twice}: keep only one."}},
  "import.problem.fieldCount": {{T "Line {line} has {count} fields where the header row has {expected}. It holds: {fields}"}},
  "import.problem.bareQuote": {{T "Line {line}, character {column}: a double quote inside a value that does not begin with one. Put the whole value in double quotes and write the quote twice."}},
  "import.problem.extraneousQuote": {{T "Line {line}, character {column}: a value in double quotes goes on after its closing quote, or the closing quote is missing."}},
  "import.problem.server": {{T "These rows cannot be imported, so nothing will be stored until they are mended:"}},
  "import.nothingSent": {{T "Nothing was sent."}},
  "import.count": {{T "Rows to import: {count}."}},
  "import.first": {{T "The first {shown} rows:"}},
  "import.checking": {{T "Checking the rows…"}},
  "import.confirm": {{T "Import {count} rows"}},
  "import.cancel": {{T "Choose another file"}},
  "import.stop": {{T "Stop sending"}},
  "import.sending": {{T "Sending the file: {percent}%"}},
  "import.waiting": {{T "Sent; the server is storing the rows…"}},
  "import.failed": {{T "The import did not succeed: {reason}"}},
  "import.unreadable": {{T "The file could not be read: {reason}"}},
  "import.tooLarge": {{T "the file is larger than the server takes."}},
  "import.noRoom": {{T "the server has no room for the file now; try again later."}},
  "import.network": {{T "The file could not be sent: the connection failed."}},
  "import.stopped": {{T "Sending stopped."}},
  "import.loggedOut": {{T "Your session has ended: log in again, then choose the file once more."}},
  "import.counts": {{T "New: {new} · already present: {present} · conflicting: {conflict} · to be refused: {refused}."}},
  "import.status.new": {{T "new"}},
  "import.status.present": {{T "already present"}},
  "import.status.conflict": {{T "conflicting"}},
  "import.refusedRow": {{T "Line {line} will be refused: {reasons}"}},
  "import.existing": {{T "Rows already present or conflicting: {count}. What to do with them?"}},
  "import.existing.skip": {{T "Leave the stored records as they are"}},
  "import.existing.update": {{T "Update the stored records from the file (conflicting rows are left as they are)"}},
  "import.existing.add": {{T "Add them anyway, as new records"}},
  "import.semicolons": {{T "semicolons"}},
  "import.tabs": {{T "tabs"}},
  "col.line": {{T "Line"}},
  "col.name": {{T "Name"}},
  "col.surname": {{T "Surname"}},
  "col.username": {{T "User name"}},
  "col.class": {{T "Class"}},
  "col.teacher": {{T "Teacher"}},
  "col.subject": {{T "Subject"}},
  "col.hours": {{T "Hours"}},
  "col.weeklyHours": {{T "Weekly hours"}},
  "col.status": {{T "In the school"}},
  "bulk.chosen": {{T "Chosen: {count} of the {shown} rows shown."}},
  "bulk.failed": {{T "Nothing was changed."}},
  "dependents.legend": {{T "Their activities"}},
  "dependents.delete": {{T "Delete them too"}},
  "dependents.move": {{T "Move them to"}},
  "dependents.leave": {{T "Leave them as they are: they keep pointing to the deleted record"}}
}</script>
{{- end}}
