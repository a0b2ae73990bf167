{{define "title"}}{{if .Update}}{{T "Edit subject"}}{{else}}{{T "Add subject"}}{{end}}{{end}}
{{define "current-subjects"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{if .Update}}{{T "Edit subject"}}{{else}}{{T "Add subject"}}{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}">
  {{if .Update}}<input type="hidden" name="version" value="{{.Version}}">{{end}}
  <label for="name">{{T "Name"}}</label>
  <input id="name" name="Name"{{if .Update}} value="{{.Subject.Name}}"{{end}} required>
  <div class="buttons">
    <button type="submit">{{if .Update}}{{T "Save"}}{{else}}{{T "Add"}}{{end}}</button>
    <a class="button secondary" href="{{if .Update}}/subjects/{{.Subject.ID}}{{else}}/subjects{{end}}">{{T "Cancel"}}</a>
  </div>
</form>
{{end}}
