{{define "title"}}{{T "Imports"}}{{end}}
{{define "current-imports"}} aria-current="page"{{end}}
{{define "content"}}
<h1>{{T "Imports"}}</h1>
{{if .Imports}}
<table id="imports-list">
  <thead>
    <tr>
      <th scope="col">{{T "When"}}</th>
      <th scope="col">{{T "Of"}}</th>
      <th scope="col">{{T "File"}}</th>
      <th scope="col" class="number">{{T "Created"}}</th>
      <th scope="col" class="number">{{T "Updated"}}</th>
      <th scope="col" class="number">{{T "Left as they were"}}</th>
      <th scope="col" class="number">{{T "Refused"}}</th>
      <th scope="col"><span class="visually-hidden">{{T "Actions"}}</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Imports}}
    <tr>
      <th scope="row">{{.When}}</th>
      <td>{{.Kind}}</td>
      <td>{{.FileName}}</td>
      <td class="number">{{.Created}}</td>
      <td class="number">{{.Updated}}</td>
      <td class="number">{{.Skipped}}</td>
      <td class="number">{{.Refused}}</td>
      <td class="actions">
        {{if .Undone}}<span class="muted">{{T "Undone on {1}" .Undone}}</span>
        {{else}}<form method="post" action="/imports/{{.ID}}/undo"><button type="submit" class="link danger">{{T "Undo import"}}</button></form>{{end}}
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No imports yet."}}</p>
{{end}}
{{end}}
