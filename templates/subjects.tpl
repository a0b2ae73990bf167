{{define "title"}}Subjects{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Subjects</h1>
  <a class="button" href="/subjects/add">Add subject</a>
</div>
{{if .Subjects}}
<table>
  <thead><tr><th scope="col">Name</th><th scope="col">Teachers</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr></thead>
  <tbody>
  {{range .Subjects}}
    <tr>
      <td><a href="/subjects/{{.ID}}">{{.Name}}</a></td>
      <td>{{range $i, $t := .Teachers}}{{if $i}}, {{end}}{{$t.Name}} {{$t.Surname}}{{end}}</td>
      <td class="actions">
        <a href="/subjects/{{.ID}}/update">Edit</a>
        <button type="button" class="link danger" data-delete="/subjects/{{.ID}}/delete" data-confirm="Delete the subject {{.Name}}?">Delete</button>
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">No subjects yet.</p>
{{end}}
<form class="card upload" method="post" action="/subjects/import" enctype="multipart/form-data" data-import="subjects">
  <h2>Import subjects</h2>
  <p class="muted">A CSV file with a <code>NOME</code> column, one subject per row.</p>
  <label for="subjects_import">CSV file</label>
  <input id="subjects_import" name="subjects_import" type="file" accept=".csv,text/csv" required>
  <button type="submit">Import</button>
  <p class="export"><a href="/subjects.csv" download>Download the list as a CSV file</a></p>
</form>
<script type="module" src="/js/import.js"></script>
{{end}}
