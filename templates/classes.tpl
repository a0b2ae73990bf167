{{define "title"}}Classes{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Classes</h1>
  <a class="button" href="/classes/add">Add class</a>
</div>
{{if .Classes}}
<table>
  <thead><tr><th scope="col">Name</th><th scope="col">Teachers</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr></thead>
  <tbody>
  {{range .Classes}}
    <tr>
      <th scope="row"><a href="/classes/{{.ID}}">{{.Name}}</a></th>
      <td>{{range $i, $t := .Teachers}}{{if $i}}, {{end}}{{$t.Name}} {{$t.Surname}}{{end}}</td>
      <td class="actions">
        <a href="/classes/{{.ID}}/update">Edit</a>
        <button type="button" class="link danger" data-delete="/classes/{{.ID}}/delete" data-confirm="Delete the class {{.Name}}?">Delete</button>
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">No classes yet.</p>
{{end}}
<form class="card upload" method="post" action="/classes/import" enctype="multipart/form-data" data-import="classes">
  <h2>Import classes</h2>
  <p class="muted">A CSV file with a <code>NOME</code> column, one class per row.</p>
  <label for="classes_import">CSV file</label>
  <input id="classes_import" name="classes_import" type="file" accept=".csv,text/csv" required>
  <button type="submit">Import</button>
  <p class="export"><a href="/classes.csv" download>Download the list as a CSV file</a></p>
</form>
<script type="module" src="/js/import.js"></script>
{{end}}
