{{define "title"}}{{T "Teachers"}}{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Teachers"}}</h1>
  <a class="button" href="/teachers/add">{{T "Add teacher"}}</a>
</div>
{{if .Teachers}}
<table>
  <thead>
    <tr>
      <th scope="col">{{T "Surname"}}</th>
      <th scope="col">{{T "Name"}}</th>
      <th scope="col">{{T "User name"}}</th>
      <th scope="col">{{T "Classes"}}</th>
      <th scope="col">{{T "Subjects"}}</th>
      <th scope="col" class="number">{{T "Hours"}}</th>
      <th scope="col"><span class="visually-hidden">{{T "Actions"}}</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Teachers}}
    <tr>
      <th scope="row"><a href="/teachers/{{.ID}}">{{.Surname}}</a></th>
      <td>{{.Name}}</td>
      <td>{{.Username}}</td>
      <td>{{range $i, $c := .Classes}}{{if $i}}, {{end}}{{$c.Name}}{{end}}</td>
      <td>{{range $i, $s := .Subjects}}{{if $i}}, {{end}}{{$s.Name}}{{end}}</td>
      <td class="number"><span title="{{T "hours of its activities"}}">{{.CurrHours}}</span> / <span title="{{T "weekly hours"}}">{{.Hours}}</span></td>
      <td class="actions">
        <a href="/teachers/{{.ID}}/update">{{T "Edit"}}</a>
        <button type="button" class="link danger" data-delete="/teachers/{{.ID}}/delete" data-dependents="/teachers/{{.ID}}/dependents" data-confirm="{{T "Delete the teacher {1} {2}?" .Name .Surname}}">{{T "Delete"}}</button>
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No teachers yet."}}</p>
{{end}}
<form class="card upload" method="post" action="/teachers/import" enctype="multipart/form-data" data-import="teachers">
  <h2>{{T "Import teachers"}}</h2>
  <p class="muted">{{T "A CSV file with NOME and COGNOME columns, one teacher per row."}}</p>
  <label for="teachers_import">{{T "CSV file"}}</label>
  <input id="teachers_import" name="teachers_import" type="file" accept=".csv,text/csv" required>
  <button type="submit">{{T "Import"}}</button>
  <p class="export"><a href="/teachers.csv" download>{{T "Download the list as a CSV file"}}</a></p>
</form>
<script type="module" src="/js/import.js"></script>
{{end}}
