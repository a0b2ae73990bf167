{{define "title"}}{{T "Activities"}}{{end}}
{{define "current-activities"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Activities"}}</h1>
  <a class="button" href="/activities/add">{{T "Add activity"}}</a>
</div>
{{if .Activities}}
<div class="list-tools" data-list-tools="activities-list" hidden>
  <div class="field">
    <label for="activities-search">{{T "Search activities"}}</label>
    <input id="activities-search" type="search" data-search autocomplete="off">
  </div>
  <div class="field">
    <label for="filter-class">{{T "Class"}}</label>
    <select id="filter-class" data-filter="class"><option value="" data-pinned>{{T "All classes"}}</option></select>
  </div>
  <div class="field">
    <label for="filter-teacher">{{T "Teacher"}}</label>
    <select id="filter-teacher" data-filter="teacher"><option value="" data-pinned>{{T "All teachers"}}</option></select>
  </div>
  <div class="field">
    <label for="filter-subject">{{T "Subject"}}</label>
    <select id="filter-subject" data-filter="subject"><option value="" data-pinned>{{T "All subjects"}}</option></select>
  </div>
  <p class="list-count" role="status" data-count="{{T "{1} of {2} activities" "{shown}" (len .Activities)}}"></p>
</div>
<form class="card bulk" id="bulk" method="post" action="/activities/bulk" data-bulk>
  <h2>{{T "Change the chosen activities"}}</h2>
  <p class="muted" data-chosen aria-live="polite">{{T "Tick the activities to change, then choose what to do with them."}}</p>
  <fieldset>
    <legend>{{T "What to do"}}</legend>
    <div class="choice"><input type="radio" id="action-delete" name="action" value="delete" checked><label for="action-delete">{{T "Delete them"}}</label></div>
    <div class="choice"><input type="radio" id="action-teacher" name="action" value="teacher"><label for="action-teacher">{{T "Give them to"}}</label>
      <select name="teacher_id" aria-label="{{T "The teacher to give them to"}}">
        <option value="0" data-pinned>{{T "No teacher"}}</option>
        {{range .AllTeachers}}<option value="{{.ID}}">{{template "teacher-option" .}}</option>{{end}}
      </select></div>
    <div class="choice"><input type="radio" id="action-class" name="action" value="class"><label for="action-class">{{T "Move them to the class"}}</label>
      <select name="class_id" aria-label="{{T "The class to move them to"}}">
        {{range .AllClasses}}<option value="{{.ID}}">{{.Name}}</option>{{end}}
      </select></div>
    <div class="choice"><input type="radio" id="action-hours" name="action" value="hours"><label for="action-hours">{{T "Set their weekly hours to"}}</label>
      <input type="number" name="hours" min="0" max="40" step="1" value="1" aria-label="{{T "Their new weekly hours"}}"></div>
  </fieldset>
  <input type="hidden" name="back" value="">
  <button type="submit">{{T "Apply to the chosen rows"}}</button>
</form>
<table id="activities-list">
  <thead>
    <tr>
      
      <th scope="col" data-sort>{{T "Activity"}}</th>
      <th scope="col" data-sort>{{T "Class"}}</th>
      <th scope="col" data-sort>{{T "Subject"}}</th>
      <th scope="col" data-sort>{{T "Teacher"}}</th>
      <th scope="col" class="number" data-sort>{{T "Hours"}}</th>
      <th scope="col" class="actions">{{template "choose-all"}}<span class="visually-hidden">{{T "Actions"}}</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Activities}}
    <tr>
      <th scope="row">{{with .Name}}{{.}}{{else}}<span class="muted">{{T "unnamed"}}</span>{{end}}</th>
      <td data-filter-class="{{.Class.ID}}">{{if .Class.ID}}<a href="/classes/{{.Class.ID}}">{{.Class.Name}}</a>{{else}}<span class="muted">{{T "no class"}}</span>{{end}}</td>
      <td data-filter-subject="{{.Subject.ID}}">{{if .Subject.ID}}<a href="/subjects/{{.Subject.ID}}">{{.Subject.Name}}</a>{{else}}<span class="muted">{{T "no subject"}}</span>{{end}}</td>
      <td data-filter-teacher="{{.Teacher.ID}}">{{if .Teacher.ID}}<a href="/teachers/{{.Teacher.ID}}">{{.Teacher.Name}} {{.Teacher.Surname}}</a>{{else}}<span class="muted">{{T "no teacher"}}</span>{{end}}</td>
      <td class="number" data-sort-value="{{.Hours}}">{{.Hours}}</td>
      <td class="actions">
        <a href="/activities/{{.ID}}/update">{{T "Edit"}}</a>
        <button type="button" class="link danger" data-delete="/activities/{{.ID}}/delete" data-confirm="{{T "Delete the activity {1}?" .Name}}">{{T "Delete"}}</button>
        {{template "choose-row" .}}
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No activities yet."}}</p>
{{end}}
<form class="card upload" method="post" action="/activities/import" enctype="multipart/form-data" data-import="activities">
  <h2>{{T "Import activities"}}</h2>
  <p class="muted">{{T "A CSV file with the columns CLASSE (class name), DOCENTE (the teacher's user name; empty for none), MATERIA (subject name) and ORE (weekly hours), one activity per row. If any row cannot be stored, none is."}}</p>
  <label for="activities_import">{{T "Spreadsheet (.xlsx, .ods) or CSV file"}}</label>
  <input id="activities_import" name="activities_import" type="file" accept=".csv,.xlsx,.ods,text/csv,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,application/vnd.oasis.opendocument.spreadsheet" required>
  <button type="submit">{{T "Import"}}</button>
  <p class="export"><a href="/activities.csv" download>{{T "Download the list as a CSV file"}}</a></p>
</form>
<script type="module" src="/js/import.js"></script>
<script type="module" src="/js/bulk.js"></script>
{{end}}
