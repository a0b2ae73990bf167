{{define "title"}}Teachers{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Teachers</h1>
  <a class="button" href="/teachers/add">Add teacher</a>
</div>
{{if .Teachers}}
<table>
  <thead>
    <tr>
      <th scope="col">Surname</th>
      <th scope="col">Name</th>
      <th scope="col">User name</th>
      <th scope="col">Classes</th>
      <th scope="col">Subjects</th>
      <th scope="col" class="number">Hours</th>
      <th scope="col"><span class="visually-hidden">Actions</span></th>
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
      <td class="number"><span title="hours of its activities">{{.CurrHours}}</span> / <span title="weekly hours">{{.Hours}}</span></td>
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
