{{define "title"}}{{T "Classes"}}{{end}}
{{define "current-classes"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Classes"}}</h1>
  <a class="button" href="/classes/add">{{T "Add class"}}</a>
</div>
{{if .Classes}}
<div class="list-tools" data-list-tools="classes-list" hidden>
  <div class="field">
    <label for="classes-search">{{T "Search classes"}}</label>
    <input id="classes-search" type="search" data-search autocomplete="off">
  </div>
  <p class="list-count" role="status" data-count="{{T "{1} of {2} classes" "{shown}" (len .Classes)}}"></p>
</div>
<form class="card bulk" id="bulk" method="post" action="/classes/bulk" data-bulk>
  <h2>{{T "Delete the chosen classes"}}</h2>
  {{template "bulk-dependents" .Classes}}
</form>
<table id="classes-list">
  <thead><tr><th scope="col" data-sort>{{T "Name"}}</th><th scope="col">{{T "Teachers"}}</th><th scope="col" class="actions">{{template "choose-all"}}<span class="visually-hidden">{{T "Actions"}}</span></th></tr></thead>
  <tbody>
  {{range .Classes}}
    <tr>
      <th scope="row"><a href="/classes/{{.ID}}">{{.Name}}</a></th>
      <td>{{range $i, $t := .Teachers}}{{if $i}}, {{end}}<a href="/teachers/{{$t.ID}}">{{$t.Name}} {{$t.Surname}}</a>{{end}}</td>
      <td class="actions">
        <a href="/classes/{{.ID}}/update">{{T "Edit"}}</a>
        <button type="button" class="link danger" data-delete="/classes/{{.ID}}/delete" data-dependents="/classes/{{.ID}}/dependents" data-confirm="{{T "Delete the class {1}?" .Name}}">{{T "Delete"}}</button>
        {{template "choose-row" .}}
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No classes yet."}}</p>
{{end}}
<form class="card upload" method="post" action="/classes/import" enctype="multipart/form-data" data-import="classes">
  <h2>{{T "Import classes"}}</h2>
  <p class="muted">{{T "A CSV file with a NOME column, one class per row."}}</p>
  <label for="classes_import">{{T "Spreadsheet (.xlsx, .ods) or CSV file"}}</label>
  <input id="classes_import" name="classes_import" type="file" accept=".csv,.xlsx,.ods,text/csv,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,application/vnd.oasis.opendocument.spreadsheet" required>
  <button type="submit">{{T "Import"}}</button>
  <p class="export"><a href="/classes.csv" download>{{T "Download the list as a CSV file"}}</a></p>
</form>
<script type="module" src="/js/import.js"></script>
<script type="module" src="/js/bulk.js"></script>
{{end}}
