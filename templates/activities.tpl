{{define "title"}}Activities{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Activities</h1>
  <a class="button" href="/activities/add">Add activity</a>
</div>
{{if .Activities}}
<table>
  <thead>
    <tr>
      <th scope="col">Activity</th>
      <th scope="col">Class</th>
      <th scope="col">Subject</th>
      <th scope="col">Teacher</th>
      <th scope="col" class="number">Hours</th>
      <th scope="col"><span class="visually-hidden">Actions</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Activities}}
    <tr>
      <th scope="row">{{with .Name}}{{.}}{{else}}<span class="muted">unnamed</span>{{end}}</th>
      <td>{{if .Class.ID}}<a href="/classes/{{.Class.ID}}">{{.Class.Name}}</a>{{end}}</td>
      <td>{{if .Subject.ID}}<a href="/subjects/{{.Subject.ID}}">{{.Subject.Name}}</a>{{end}}</td>
      <td>{{if .Teacher.ID}}<a href="/teachers/{{.Teacher.ID}}">{{.Teacher.Name}} {{.Teacher.Surname}}</a>{{else}}<span class="muted">no teacher</span>{{end}}</td>
      <td class="number">{{.Hours}}</td>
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
