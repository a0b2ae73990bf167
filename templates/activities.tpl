{{define "title"}}{{T "Activities"}}{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Activities"}}</h1>
  <a class="button" href="/activities/add">{{T "Add activity"}}</a>
</div>
{{if .Activities}}
<table>
  <thead>
    <tr>
      <th scope="col">{{T "Activity"}}</th>
      <th scope="col">{{T "Class"}}</th>
      <th scope="col">{{T "Subject"}}</th>
      <th scope="col">{{T "Teacher"}}</th>
      <th scope="col" class="number">{{T "Hours"}}</th>
      <th scope="col"><span class="visually-hidden">{{T "Actions"}}</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Activities}}
    <tr>
      <th scope="row">{{with .Name}}{{.}}{{else}}<span class="muted">{{T "unnamed"}}</span>{{end}}</th>
      <td>{{if .Class.ID}}<a href="/classes/{{.Class.ID}}">{{.Class.Name}}</a>{{end}}</td>
      <td>{{if .Subject.ID}}<a href="/subjects/{{.Subject.ID}}">{{.Subject.Name}}</a>{{end}}</td>
      <td>{{if .Teacher.ID}}<a href="/teachers/{{.Teacher.ID}}">{{.Teacher.Name}} {{.Teacher.Surname}}</a>{{else}}<span class="muted">{{T "no teacher"}}</span>{{end}}</td>
      <td class="number">{{.Hours}}</td>
      <td class="actions">
        <a href="/activities/{{.ID}}/update">{{T "Edit"}}</a>
        <button type="button" class="link danger" data-delete="/activities/{{.ID}}/delete" data-confirm="{{T "Delete the activity {1}?" .Name}}">{{T "Delete"}}</button>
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
  <label for="activities_import">{{T "CSV file"}}</label>
  <input id="activities_import" name="activities_import" type="file" accept=".csv,text/csv" required>
  <button type="submit">{{T "Import"}}</button>
  <p class="export"><a href="/activities.csv" download>{{T "Download the list as a CSV file"}}</a></p>
</form>
<script type="module" src="/js/import.js"></script>
{{end}}
