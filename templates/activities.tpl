{{define "title"}}Activities{{end}}
{{define "current-activities"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Activities</h1>
  <a class="button" href="/activities/add">Add activity</a>
</div>
{{if .Activities}}
<div class="list-tools" data-list-tools="activities-list" hidden>
  <div class="field">
    <label for="activities-search">Search activities</label>
    <input id="activities-search" type="search" data-search autocomplete="off">
  </div>
  <div class="field">
    <label for="filter-class">Class</label>
    <select id="filter-class" data-filter="class"><option value="" data-pinned>All classes</option></select>
  </div>
  <div class="field">
    <label for="filter-teacher">Teacher</label>
    <select id="filter-teacher" data-filter="teacher"><option value="" data-pinned>All teachers</option></select>
  </div>
  <div class="field">
    <label for="filter-subject">Subject</label>
    <select id="filter-subject" data-filter="subject"><option value="" data-pinned>All subjects</option></select>
  </div>
  <p class="list-count" role="status" data-count data-one="{shown} of {total} activity" data-other="{shown} of {total} activities"></p>
</div>
<table id="activities-list">
  <thead>
    <tr>
      <th scope="col" data-sort>Activity</th>
      <th scope="col" data-sort>Class</th>
      <th scope="col" data-sort>Subject</th>
      <th scope="col" data-sort>Teacher</th>
      <th scope="col" class="number" data-sort>Hours</th>
      <th scope="col"><span class="visually-hidden">Actions</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Activities}}
    <tr>
      <th scope="row">{{with .Name}}{{.}}{{else}}<span class="muted">unnamed</span>{{end}}</th>
      <td data-filter-class="{{.Class.ID}}">{{if .Class.ID}}<a href="/classes/{{.Class.ID}}">{{.Class.Name}}</a>{{else}}<span class="muted">no class</span>{{end}}</td>
      <td data-filter-subject="{{.Subject.ID}}">{{if .Subject.ID}}<a href="/subjects/{{.Subject.ID}}">{{.Subject.Name}}</a>{{else}}<span class="muted">no subject</span>{{end}}</td>
      <td data-filter-teacher="{{.Teacher.ID}}">{{if .Teacher.ID}}<a href="/teachers/{{.Teacher.ID}}">{{.Teacher.Name}} {{.Teacher.Surname}}</a>{{else}}<span class="muted">no teacher</span>{{end}}</td>
      <td class="number" data-sort-value="{{.Hours}}">{{.Hours}}</td>
      <td class="actions">
        <a href="/activities/{{.ID}}/update">Edit</a>
        <button type="button" class="link danger" data-delete="/activities/{{.ID}}/delete" data-confirm="Delete the activity {{.Name}}?">Delete</button>
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">No activities yet.</p>
{{end}}
<form class="card upload" method="post" action="/activities/import" enctype="multipart/form-data" data-import="activities">
  <h2>Import activities</h2>
  <p class="muted">A CSV file with the columns <code>CLASSE</code> (class name), <code>DOCENTE</code> (the teacher's user name; empty for none), <code>MATERIA</code> (subject name) and <code>ORE</code> (weekly hours), one activity per row. If any row cannot be stored, none is.</p>
  <label for="activities_import">CSV file</label>
  <input id="activities_import" name="activities_import" type="file" accept=".csv,text/csv" required>
  <button type="submit">Import</button>
  <p class="export"><a href="/activities.csv" download>Download the list as a CSV file</a></p>
</form>
<script type="module" src="/js/import.js"></script>
{{end}}
