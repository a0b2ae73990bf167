{{define "title"}}{{T "Subjects"}}{{end}}
{{define "current-subjects"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Subjects"}}</h1>
  <a class="button" href="/subjects/add">{{T "Add subject"}}</a>
</div>
{{if .Subjects}}
<div class="list-tools" data-list-tools="subjects-list" hidden>
  <div class="field">
    <label for="subjects-search">{{T "Search subjects"}}</label>
    <input id="subjects-search" type="search" data-search autocomplete="off">
  </div>
  <p class="list-count" role="status" data-count="{{T "{1} of {2} subjects" "{shown}" (len .Subjects)}}"></p>
</div>
<form class="card bulk" id="bulk" method="post" action="/subjects/bulk" data-bulk>
  <h2>{{T "Delete the chosen subjects"}}</h2>
  {{template "bulk-dependents" .Subjects}}
</form>
<table id="subjects-list">
  <thead><tr><th scope="col" data-sort>{{T "Name"}}</th><th scope="col">{{T "Teachers"}}</th><th scope="col" class="actions">{{template "choose-all"}}<span class="visually-hidden">{{T "Actions"}}</span></th></tr></thead>
  <tbody>
  {{range .Subjects}}
    <tr>
      <th scope="row"><a href="/subjects/{{.ID}}">{{.Name}}</a></th>
      <td>{{range $i, $t := .Teachers}}{{if $i}}, {{end}}<a href="/teachers/{{$t.ID}}">{{$t.Name}} {{$t.Surname}}</a>{{end}}</td>
      <td class="actions">
        <a href="/subjects/{{.ID}}/update">{{T "Edit"}}</a>
        <button type="button" class="link danger" data-delete="/subjects/{{.ID}}/delete" data-dependents="/subjects/{{.ID}}/dependents" data-confirm="{{T "Delete the subject {1}?" .Name}}">{{T "Delete"}}</button>
        {{template "choose-row" .}}
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No subjects yet."}}</p>
{{end}}
<form class="card upload" method="post" action="/subjects/import" enctype="multipart/form-data" data-import="subjects">
  <h2>{{T "Import subjects"}}</h2>
  <p class="muted">{{T "A CSV file with a NOME column, one subject per row."}}</p>
  <label for="subjects_import">{{T "Spreadsheet (.xlsx, .ods) or CSV file"}}</label>
  <input id="subjects_import" name="subjects_import" type="file" accept=".csv,.xlsx,.ods,text/csv,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,application/vnd.oasis.opendocument.spreadsheet" required>
  <button type="submit">{{T "Import"}}</button>
  <p class="export"><a href="/subjects.csv" download>{{T "Download the list as a CSV file"}}</a></p>
</form>
<script type="module" src="/js/import.js"></script>
<script type="module" src="/js/bulk.js"></script>
{{end}}
