{{define "title"}}Teachers{{end}}
{{define "current-teachers"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Teachers</h1>
  <a class="button" href="/teachers/add">Add teacher</a>
</div>
{{if .Teachers}}
<div class="list-tools" data-list-tools="teachers-list" hidden>
  <div class="field">
    <label for="teachers-search">Search teachers</label>
    <input id="teachers-search" type="search" data-search autocomplete="off">
  </div>
  <p class="list-count" role="status" data-count data-one="{shown} of {total} teacher" data-other="{shown} of {total} teachers"></p>
</div>
<table id="teachers-list">
  <thead>
    <tr>
      <th scope="col" data-sort>Surname</th>
      <th scope="col" data-sort>Name</th>
      <th scope="col" data-sort>User name</th>
      <th scope="col">Classes</th>
      <th scope="col">Subjects</th>
      <th scope="col" class="number" data-sort>Hours</th>
      <th scope="col"><span class="visually-hidden">Actions</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Teachers}}
    <tr>
      <th scope="row"><a href="/teachers/{{.ID}}">{{.Surname}}</a></th>
      <td>{{.Name}}</td>
      <td>{{.Username}}</td>
      <td>{{range $i, $c := .Classes}}{{if $i}}, {{end}}<a href="/classes/{{$c.ID}}">{{$c.Name}}</a>{{end}}</td>
      <td>{{range $i, $s := .Subjects}}{{if $i}}, {{end}}<a href="/subjects/{{$s.ID}}">{{$s.Name}}</a>{{end}}</td>
      <td class="number" data-sort-value="{{.CurrHours}}">{{template "workload" .}}</td>
      <td class="actions">
        <a href="/teachers/{{.ID}}/update">Edit</a>
        <button type="button" class="link danger" data-delete="/teachers/{{.ID}}/delete" data-confirm="Delete the teacher {{.Name}} {{.Surname}}?">Delete</button>
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">No teachers yet.</p>
{{end}}
<form class="card upload" method="post" action="/teachers/import" enctype="multipart/form-data" data-import="teachers">
  <h2>Import teachers</h2>
  <p class="muted">A CSV file with <code>NOME</code> and <code>COGNOME</code> columns, one teacher per row.</p>
  <label for="teachers_import">CSV file</label>
  <input id="teachers_import" name="teachers_import" type="file" accept=".csv,text/csv" required>
  <button type="submit">Import</button>
  <p class="export"><a href="/teachers.csv" download>Download the list as a CSV file</a></p>
</form>
<script type="module" src="/js/import.js"></script>
{{end}}
